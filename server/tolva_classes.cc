#include "server/tolva_classes.h"

#include "messages/tolva_messages.h"
#include "platform/strings.h"

namespace tolva {

namespace {

// Codes and flags keep only their low 8 bits: 256 is 0, -1 is 255.
uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu); }

std::string CatalogueText(const char* key) {
  if (!TolvaMessages) return kMessageNotFound;
  return TolvaMessages->GetMessage(key);
}

}  // namespace

bool TServerResult::ParseHead(const std::string& text) {
  Values.SetText(text);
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
  if (ResultCode == 0) {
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
  ResultMessage = CatalogueText(message_key);
  SourceFlag = 1;
}

std::optional<int32_t> TServerResult::TrimmedIntValue(const char* name) const {
  return TryStrToInt(Trim(Values.Values(name)));
}

std::optional<int32_t> TServerResult::IntValue(const char* name) const {
  return TryStrToInt(Values.Values(name));
}

void TCommonResult::ParseResponse(const std::string& text) { ParseHead(text); }

bool TDocumentResult::ParseSucceededHead(const std::string& text) {
  return ParseHead(text) && ResultCode != 0;
}

bool TDocumentResult::ReadLineCount() {
  std::optional<int32_t> count = TrimmedIntValue("checksum1");
  if (!count || static_cast<int64_t>(*count) > static_cast<int64_t>(Values.Count())) return false;
  LineCount = *count;
  return true;
}

void TDocumentResult::CollectLines() {
  Lines.clear();
  if (LineCount < 1) return;
  Lines.reserve(static_cast<size_t>(LineCount));
  std::string name = "line";
  for (int32_t n = 1; n <= LineCount; ++n) {
    name.resize(4);
    name += std::to_string(n);
    Lines.push_back(Values.Values(name));
  }
}

void TDocumentResult::VerifyChecksum(const std::string& check_text) {
  Checksum2 = check_text;
  auto last = Lines.rbegin();
  while (last != Lines.rend() && last->empty()) ++last;
  if (last == Lines.rend() || ComparedText(*last) != Checksum2) FailWith("ErrChecksum");
}

std::string TDocumentResult::ComparedText(const std::string& line) const {
  constexpr size_t kComparedLength = 15;
  size_t start = line.size() > kComparedLength ? line.size() - kComparedLength : 0;
  if (rule_ == ComparedTextRule::kLast15AsReceived) return line.substr(start);
  // The window stays where the line as received puts it; only its trailing
  // blanks are dropped, so k blanks shorten the compared text by k.
  std::string trimmed = TrimRight(line);
  if (start >= trimmed.size()) return {};
  return trimmed.substr(start);
}

}  // namespace tolva
