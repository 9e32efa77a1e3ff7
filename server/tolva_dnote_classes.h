#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/tolva_classes.h"

namespace tolva {

// A delivery note on offer; NoteId 0 or less means none.
class TDNResult : public TDocumentResult {
 public:
  explicit TDNResult(const TTolvaMessages& catalogue)
      : TDocumentResult(catalogue, ComparedTextRule::kLast15AsReceived) {}
  void ParseResponse(std::string text) override;
  // Stores date and formats it as YYYY-MM-DD, padding short groups with spaces.
  void SetNoteDate(const std::string& date);
  // Stores id and names the note: id, an underscore, NoteDateFormatted.
  void SetNoteId(int32_t id);

  int32_t NoteId = 0;
  std::string NoteDate;
  std::string NoteDateFormatted;
  std::string NoteName;

 private:
  // notedate must be an integer; false leaves the date unset.
  bool ReadNoteDate();
  // checksum1, then noteid; false at the first that fails.
  bool ReadCountAndNoteId();
};

}  // namespace tolva
