#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "messages/tolva_messages.h"

namespace tolva {

inline constexpr char kParseText[] = "answer unreadable";
inline constexpr char kChecksumText[] = "check values differ";
inline constexpr char kNoteDateText[] = "note date invalid";

// A catalogue of known failure texts for the records of a test, so that each
// failure shows which key it read.
class CatalogueTest : public ::testing::Test {
 protected:
  TTolvaMessages catalogue{std::string("[DE]\nErrParseResponse=") + kParseText + "\nErrChecksum=" + kChecksumText +
                           "\nErrDNoteDate=" + kNoteDateText + "\n"};
};

}  // namespace tolva
