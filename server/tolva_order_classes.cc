#include "server/tolva_order_classes.h"

#include "platform/strings.h"

namespace tolva {

namespace {

constexpr size_t kCheckTextLength = 8;

// Reads the whole file while others may read it but not write it; the hold
// ends as soon as the content is in memory.
std::string ReadOrderFile(Env* env, const std::string& file_path) {
  return env->OpenHeld(file_path, ShareMode::kDenyWrite)->ReadAll();
}

}  // namespace

TUpData::TUpData(Env* env, const std::string& file_path)
    : TUpData(std::string_view(ReadOrderFile(env, file_path))) {}

TUpData::TUpData(std::string_view content)
    : Lines(SplitLines(content)), LineCount(CountLines()), Checksum2(GetChecksum2()) {}

TUpData TUpData::FromContent(std::string_view content) { return TUpData(content); }

int32_t TUpData::CountLines() const {
  int32_t count = 0;
  for (const std::string& line : Lines) {
    if (!line.empty()) ++count;
  }
  return count;
}

std::string TUpData::GetChecksum2() const {
  for (auto line = Lines.rbegin(); line != Lines.rend(); ++line) {
    std::string trailer = Trim(*line);
    if (trailer.empty()) continue;
    if (trailer.size() > kCheckTextLength) return trailer.substr(trailer.size() - kCheckTextLength);
    return std::string(kCheckTextLength - trailer.size(), ' ') + trailer;
  }
  return {};
}

void TUpResult::ParseResponse(std::string text) {
  if (!ParseHead(std::move(text))) return;
  // An answer without the number gives 0; one that is not an integer raises.
  const std::string_view number = Values.Values("systemordernumber");
  SystemOrderNumber = number.empty() ? 0 : StrToInt(Trim(number));
}

bool TSONResult::ReadInsideHead() {
  std::optional<int32_t> number = IntValue("systemordernumber");
  if (!number) return false;
  SystemOrderNumber = *number;
  return true;
}

void TSONResult::ParseResponse(std::string text) { ParseHead(std::move(text)); }

void TOCResult::ParseResponse(std::string text) {
  if (!ParseSucceededHead(std::move(text))) return;
  if (!ReadLineCount()) {
    FailWith("ErrParseResponse");
    return;
  }
  CollectLines();
  VerifyChecksum(Values.Values("checksum2"));
}

}  // namespace tolva
