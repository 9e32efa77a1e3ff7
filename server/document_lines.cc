#include "server/document_lines.h"

#include <algorithm>
#include <stdexcept>

namespace tolva {

namespace {

constexpr std::string_view kBreak = "\r\n";
constexpr size_t kMaxText = UINT32_MAX;
// Pieces are gathered to writes of this size: a few hundred lines a write,
// from a buffer that stays in the processor's cache.
constexpr size_t kWriteBytes = size_t{64} << 10;

// Appends pieces to a file in writes of about kWriteBytes.
class GatheredWriter {
 public:
  // The buffer grows with what it gathers: a short document makes no room
  // for a long one.
  explicit GatheredWriter(WritableFile& file) : file_(file) {}
  void Add(std::string_view piece) {
    if (buffer_.size() + piece.size() > kWriteBytes) Flush();
    if (piece.size() >= kWriteBytes) {
      file_.Append(piece);
    } else {
      buffer_.append(piece);
    }
  }
  void Flush() {
    if (!buffer_.empty()) file_.Append(buffer_);
    buffer_.clear();
  }

 private:
  WritableFile& file_;
  std::string buffer_;
};

}  // namespace

TDocumentLines::TDocumentLines(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) Append(line);
}

void TDocumentLines::View(const TNameValueText& answer, size_t count) {
  Clear();
  answer_ = &answer;
  viewed_ = count;
}

void TDocumentLines::Append(std::string_view line) {
  if (answer_ != nullptr) Clear();
  if (text_.size() + line.size() + kBreak.size() > kMaxText) {
    throw std::length_error("a document text of 4 GiB or more");
  }
  text_.append(line);
  line_ends_.push_back(static_cast<uint32_t>(text_.size()));
  text_.append(kBreak);
}

void TDocumentLines::Clear() {
  answer_ = nullptr;
  viewed_ = 0;
  text_.clear();
  line_ends_.clear();
}

void TDocumentLines::KeepOwnCopy() {
  if (answer_ == nullptr) return;
  TDocumentLines own;
  for (std::string_view line : *this) own.Append(line);
  *this = std::move(own);
}

std::string_view TDocumentLines::operator[](size_t index) const {
  if (answer_ != nullptr) return answer_->DocumentLine(index + 1);
  const size_t start = index == 0 ? 0 : line_ends_[index - 1] + kBreak.size();
  return std::string_view(text_).substr(start, line_ends_[index] - start);
}

uint64_t TDocumentLines::SavedSize() const {
  if (answer_ == nullptr) return text_.size();
  uint64_t bytes = 0;
  for (std::string_view line : *this) bytes += line.size() + kBreak.size();
  return bytes;
}

void TDocumentLines::WriteSavedText(WritableFile& file) const {
  if (answer_ == nullptr) {
    file.Append(text_);
    return;
  }
  const std::string_view answer = answer_->Text();
  const char* const answer_end = answer.data() + answer.size();
  GatheredWriter writer(file);
  for (std::string_view line : *this) {
    const char* const line_end = line.data() + line.size();
    // Where the answer itself breaks the line with CR LF, line and break
    // are one piece of it.
    if (line.data() != nullptr && answer_end - line_end >= 2 && line_end[0] == '\r' && line_end[1] == '\n') {
      writer.Add(std::string_view(line.data(), line.size() + kBreak.size()));
    } else {
      writer.Add(line);
      writer.Add(kBreak);
    }
  }
  writer.Flush();
}

bool TDocumentLines::operator==(const TDocumentLines& other) const {
  return size() == other.size() && std::equal(begin(), end(), other.begin());
}

bool operator==(const TDocumentLines& lines, const std::vector<std::string>& expected) {
  if (lines.size() != expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (lines[i] != expected[i]) return false;
  }
  return true;
}

}  // namespace tolva
