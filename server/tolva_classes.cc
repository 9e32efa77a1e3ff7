#include "server/tolva_classes.h"

#include "messages/tolva_messages.h"
#include "platform/strings.h"

namespace tolva {

namespace {

// Codes and flags keep only their low 8 bits: 256 is 0, -1 is 255.
uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu); }

}  // namespace

bool TServerResult::ParseHead(std::string text) {
  Values.SetText(std::move(text));
  std::optional<int32_t> code = TrimmedIntValue("resultcode");
  if (!code) {
    FailWith("ErrParseResponse");
    return false;
  }
  ResultCode = LowByte(*code);
  if (!ReadInsideHead()) {
    FailWith("ErrParseResponse");
    return false;
  }
  if (!ok()) {
    std::optional<int32_t> flag = TrimmedIntValue("sourceflag");
    if (!flag) {
      FailWith("ErrParseResponse");
      return false;
    }
    SourceFlag = LowByte(*flag);
  }
  ResultMessage = Values.Values("resultmessage");
  return true;
}

void TServerResult::FailWith(const char* message_key) {
  ResultCode = 0;
  ResultMessage = catalogue_->GetMessage(message_key);
  SourceFlag = 1;
}

std::optional<int32_t> TServerResult::TrimmedIntValue(const char* name) const {
  return TryStrToInt(Trim(Values.Values(name)));
}

std::optional<int32_t> TServerResult::IntValue(const char* name) const {
  return TryStrToInt(Values.Values(name));
}

void TCommonResult::ParseResponse(std::string text) { ParseHead(std::move(text)); }

bool TDocumentResult::ParseSucceededHead(std::string text) {
  // Lines of an earlier answer stay as they were; its text is about to go.
  Lines.KeepOwnCopy();
  return ParseHead(std::move(text)) && ok();
}

bool TDocumentResult::ReadLineCount() {
  std::optional<int32_t> count = TrimmedIntValue("checksum1");
  if (!count || static_cast<int64_t>(*count) > static_cast<int64_t>(Values.Count())) return false;
  LineCount = *count;
  return true;
}

void TDocumentResult::CollectLines() {
  if (LineCount < 1) {
    Lines.Clear();
    return;
  }
  Lines.View(Values, static_cast<size_t>(LineCount));
}

void TDocumentResult::VerifyChecksum(std::string_view check_text) {
  Checksum2 = check_text;
  size_t last = Lines.size();
  while (last > 0 && Lines[last - 1].empty()) --last;
  if (last == 0 || ComparedText(Lines[last - 1]) != Checksum2) FailWith("ErrChecksum");
}

std::string_view TDocumentResult::ComparedText(std::string_view line) const {
  constexpr size_t kComparedLength = 15;
  size_t start = line.size() > kComparedLength ? line.size() - kComparedLength : 0;
  if (rule_ == ComparedTextRule::kLast15AsReceived) return line.substr(start);
  // The window stays where the line as received puts it; only its trailing
  // blanks are dropped, so k blanks shorten the compared text by k.
  std::string_view trimmed = TrimRightView(line);
  if (start >= trimmed.size()) return {};
  return trimmed.substr(start);
}

}  // namespace tolva
