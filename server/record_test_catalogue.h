#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "messages/tolva_messages.h"

namespace tolva {

inline constexpr char kParseText[] = "answer unreadable";
inline constexpr char kChecksumText[] = "check values differ";
inline constexpr char kNoteDateText[] = "note date invalid";

// Puts a catalogue of known failure texts in place of the process's one for
// the length of a test, so that each failure shows which key it read.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::move(TolvaMessages);
    TolvaMessages = std::make_unique<TTolvaMessages>(
        std::string("[DE]\nErrParseResponse=") + kParseText + "\nErrChecksum=" + kChecksumText +
        "\nErrDNoteDate=" + kNoteDateText + "\n");
  }
  void TearDown() override { TolvaMessages = std::move(saved_); }

 private:
  std::unique_ptr<TTolvaMessages> saved_;
};

}  // namespace tolva
