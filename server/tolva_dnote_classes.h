#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/tolva_classes.h"

namespace tolva {

// A delivery note on offer; NoteId 0 or less means none.
class TDNResult : public TServerResult {
 public:
  void ParseResponse(const std::string& text) override;
  void VerifyChecksum(const std::string& check_text);
  void SetNoteDate(const std::string& date);
  void SetNoteId(int32_t id);

  int32_t NoteId = 0;
  std::string NoteDate;
  std::string NoteDateFormatted;
  std::string NoteName;
  int32_t LineCount = 0;
  std::string Checksum2;
  std::vector<std::string> Lines;
};

}  // namespace tolva
