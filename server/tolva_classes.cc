#include "server/tolva_classes.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "messages/tolva_messages.h"
#include "platform/strings.h"

namespace tolva {

namespace {

// Codes and flags keep only their low 8 bits: 256 is 0, -1 is 255.
uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu); }

// The name of document line n, "line" and n in decimal, with its hash.
class LineName {
 public:
  LineName() = default;
  explicit LineName(int32_t n)
      : size_(static_cast<size_t>(std::to_chars(text_ + 4, text_ + sizeof text_, n).ptr - text_)),
        hash_(CaseFoldedHash(Name())) {}
  std::string_view Name() const { return std::string_view(text_, size_); }
  uint32_t Hash() const { return hash_; }

 private:
  char text_[16] = "line";
  size_t size_ = 4;
  uint32_t hash_ = 0;
};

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
  return ParseHead(std::move(text)) && ResultCode != 0;
}

bool TDocumentResult::ReadLineCount() {
  std::optional<int32_t> count = TrimmedIntValue("checksum1");
  if (!count || static_cast<int64_t>(*count) > static_cast<int64_t>(Values.Count())) return false;
  LineCount = *count;
  return true;
}

void TDocumentResult::CollectLines() {
  Lines.Clear();
  if (LineCount < 1) return;
  // Each line is the value of a line of its own in the answer, so the answer's
  // size bounds the document's.
  Lines.Reserve(static_cast<size_t>(LineCount), Values.Size());
  // The names are known ahead, so each one's slot is loaded from memory a
  // few lookups before its own.
  constexpr int32_t kLookahead = 16;
  std::array<LineName, kLookahead> ahead;
  auto announce = [&](int32_t n) {
    LineName& name = ahead[static_cast<size_t>(n % kLookahead)];
    name = LineName(n);
    Values.Prefetch(name.Hash());
  };
  for (int32_t n = 1; n <= std::min(kLookahead, LineCount); ++n) announce(n);
  for (int32_t n = 1; n <= LineCount; ++n) {
    const LineName& name = ahead[static_cast<size_t>(n % kLookahead)];
    Lines.Append(Values.Values(name.Name(), name.Hash()));
    if (static_cast<int64_t>(n) + kLookahead <= LineCount) announce(n + kLookahead);
  }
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
