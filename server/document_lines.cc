#include "server/document_lines.h"

#include <stdexcept>

namespace tolva {

namespace {

constexpr std::string_view kBreak = "\r\n";
constexpr size_t kMaxText = UINT32_MAX;

}  // namespace

TDocumentLines::TDocumentLines(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) Append(line);
}

void TDocumentLines::Reserve(size_t line_count, size_t byte_count) {
  line_ends_.reserve(line_count);
  text_.reserve(byte_count + line_count * kBreak.size());
}

void TDocumentLines::Append(std::string_view line) {
  if (text_.size() + line.size() + kBreak.size() > kMaxText) {
    throw std::length_error("a document text of 4 GiB or more");
  }
  text_.append(line);
  line_ends_.push_back(static_cast<uint32_t>(text_.size()));
  text_.append(kBreak);
}

void TDocumentLines::Clear() {
  text_.clear();
  line_ends_.clear();
}

std::string_view TDocumentLines::operator[](size_t index) const {
  const size_t start = index == 0 ? 0 : line_ends_[index - 1] + kBreak.size();
  return std::string_view(text_).substr(start, line_ends_[index] - start);
}

bool operator==(const TDocumentLines& lines, const std::vector<std::string>& expected) {
  if (lines.size() != expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (lines[i] != expected[i]) return false;
  }
  return true;
}

}  // namespace tolva
