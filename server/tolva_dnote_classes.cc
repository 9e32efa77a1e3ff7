#include "server/tolva_dnote_classes.h"

#include "platform/strings.h"

namespace tolva {

namespace {

// Characters [from, from + width) of text, filled up with spaces at the end
// where the text is too short.
std::string PaddedGroup(std::string_view text, size_t from, size_t width) {
  std::string group(from < text.size() ? text.substr(from, width) : std::string_view());
  group.resize(width, ' ');
  return group;
}

}  // namespace

void TDNResult::ParseResponse(std::string text) {
  if (!ParseSucceededHead(std::move(text))) return;
  // Every later step runs after a failed one, so the last failure written wins.
  if (!ReadNoteDate()) FailWith("ErrDNoteDate");
  if (!ReadCountAndNoteId()) FailWith("ErrParseResponse");
  CollectLines();
  if (NoteId > 0) VerifyChecksum(Values.Values("checksum2"));
}

bool TDNResult::ReadNoteDate() {
  std::string date = Trim(Values.Values("notedate"));
  // Only digits are wanted; the number itself is not kept.
  if (!TryStrToInt(date)) return false;
  SetNoteDate(date);
  return true;
}

bool TDNResult::ReadCountAndNoteId() {
  if (!ReadLineCount()) return false;
  std::optional<int32_t> id = IntValue("noteid");
  if (!id) return false;
  SetNoteId(*id);
  return true;
}

void TDNResult::SetNoteDate(const std::string& date) {
  NoteDate = date;
  std::string_view text(NoteDate);
  NoteDateFormatted = PaddedGroup(text, 0, 4) + "-" + PaddedGroup(text, 4, 2) + "-" +
                      PaddedGroup(text, 6, 2) + std::string(text.size() > 8 ? text.substr(8) : "");
}

void TDNResult::SetNoteId(int32_t id) {
  NoteId = id;
  NoteName = std::to_string(id) + "_" + NoteDateFormatted;
}

}  // namespace tolva
