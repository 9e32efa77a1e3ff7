#include "platform/string_list.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tolva {

namespace {

// The name of a line, or nothing when the line holds no "=".
std::optional<std::string_view> NameOfLine(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return line.substr(0, eq);
}

// Whether the text from line on, a line that holds "=", begins with a name
// equal to name, which holds no "=": name's length in characters without "=",
// equal to name ignoring case (most often exactly), and a "=" right after them.
bool NamedAs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != '=') return false;
  std::string_view head = line.substr(0, name.size());
  return head == name || (head.find('=') == std::string_view::npos && SameText(head, name));
}

// No line's name holds "=", so such a name is not looked up at all.
bool CanBeAName(std::string_view name) { return name.find('=') == std::string_view::npos; }

}  // namespace

void TStringList::SetText(std::string_view text) {
  lines_ = SplitLines(text);
  indexed_ = false;
}

void TStringList::Add(std::string line) {
  lines_.push_back(std::move(line));
  indexed_ = false;
}

void TStringList::Clear() {
  lines_.clear();
  indexed_ = false;
}

bool TStringList::LineNamed(uint32_t line, std::string_view name) const { return NamedAs(lines_[line], name); }

void TStringList::BuildIndex() const {
  index_.Reset(lines_.size());
  auto named = [this](uint32_t line, std::string_view name) { return LineNamed(line, name); };
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto name = NameOfLine(lines_[i])) {
      index_.Insert(*name, CaseFoldedHash(*name), static_cast<uint32_t>(i), named);
    }
  }
  indexed_ = true;
}

std::optional<uint32_t> TStringList::FirstLineNamed(std::string_view name) const {
  if (!indexed_) BuildIndex();
  if (!CanBeAName(name)) return std::nullopt;
  auto named = [this](uint32_t line, std::string_view n) { return LineNamed(line, n); };
  return index_.Find(name, CaseFoldedHash(name), named);
}

std::string TStringList::Values(std::string_view name) const {
  std::optional<uint32_t> line = FirstLineNamed(name);
  if (!line) return {};
  return lines_[*line].substr(name.size() + 1);
}

void NameIndex::Reset(size_t max_names) {
  // At most half full, so that a probe ends after a slot or two.
  size_t slots = 16;
  while (slots < 2 * max_names) slots *= 2;
  keys_.assign(slots, kNoKey);
  tags_.assign(slots, 0);
  mask_ = slots - 1;
}

void TNameValueText::SetText(std::string text) {
  if (text.size() >= NameIndex::kNoKey) throw std::length_error("a text of name=value lines of 4 GiB or more");
  text_ = std::move(text);
  size_ = BeforeNul(text_).size();
  BuildIndex();
}

bool TNameValueText::LineNamed(uint32_t start, std::string_view name) const {
  return NamedAs(Text().substr(start), name);
}

size_t TNameValueText::DocumentLineNumber(std::string_view name) const {
  constexpr std::string_view kWord = "line";
  constexpr size_t kMostDigits = 10;
  if (name.size() <= kWord.size() || name.size() > kWord.size() + kMostDigits) return 0;
  // The letters and digits as sent mostly: FoldCase only for the others.
  for (size_t i = 0; i < kWord.size(); ++i) {
    if (name[i] != kWord[i] && FoldCase(name[i]) != kWord[i]) return 0;
  }
  // The number as IntToStr writes it: no sign, no leading zero.
  uint64_t n = 0;
  for (size_t i = kWord.size(); i < name.size(); ++i) {
    const char digit = name[i] >= '0' && name[i] <= '9' ? name[i] : FoldCase(name[i]);
    if (digit < '0' || digit > '9' || (n == 0 && digit == '0')) return 0;
    n = n * 10 + static_cast<uint64_t>(digit - '0');
  }
  return n <= count_ ? static_cast<size_t>(n) : 0;
}

// How many names ahead of its insert a slot is loaded from memory.
constexpr size_t kPrefetchDistance = 16;

// The first pass counts the lines; the second puts each document line in its
// slot and keeps where the other named lines begin, so that the index is
// made once at its size; the third inserts their names in the order of the
// text, each slot loaded a few names ahead of its insert.
void TNameValueText::BuildIndex() {
  count_ = 0;
  ForEachLine(Text(), [this](std::string_view) { ++count_; });
  document_lines_.assign(count_, ValueSpan{});
  const char* const begin = text_.data();
  std::vector<uint32_t> named_lines;
  ForEachLine(Text(), [&](std::string_view line) {
    std::optional<std::string_view> name = NameOfLine(line);
    if (!name) return;
    const size_t n = DocumentLineNumber(*name);
    if (n == 0) {
      named_lines.push_back(static_cast<uint32_t>(line.data() - begin));
      return;
    }
    // The first line of a name wins.
    ValueSpan& span = document_lines_[n - 1];
    if (span.start != NameIndex::kNoKey) return;
    span.start = static_cast<uint32_t>(name->data() + name->size() + 1 - begin);
    span.end = static_cast<uint32_t>(line.data() + line.size() - begin);
  });
  index_.Reset(named_lines.size());
  struct Pending {
    std::string_view name;
    uint32_t hash;
  };
  std::array<Pending, kPrefetchDistance> pending;
  size_t queued = 0;
  auto named = [this](uint32_t start, std::string_view name) { return LineNamed(start, name); };
  auto insert = [&](const Pending& p) {
    index_.Insert(p.name, p.hash, static_cast<uint32_t>(p.name.data() - begin), named);
  };
  for (uint32_t start : named_lines) {
    const char* const name = begin + start;
    Pending& next = pending[queued++ % kPrefetchDistance];
    if (queued > kPrefetchDistance) insert(next);
    // The line holds "=", and no line break comes before it.
    next.name = std::string_view(name, static_cast<size_t>(FindChar(name, begin + size_, '=') - name));
    next.hash = CaseFoldedHash(next.name);
    index_.Prefetch(next.hash);
  }
  for (size_t i = queued > kPrefetchDistance ? queued - kPrefetchDistance : 0; i < queued; ++i) {
    insert(pending[i % kPrefetchDistance]);
  }
}

std::vector<std::string_view> TNameValueText::Lines() const {
  std::vector<std::string_view> lines;
  lines.reserve(count_);
  ForEachLine(Text(), [&lines](std::string_view line) { lines.push_back(line); });
  return lines;
}

std::string_view TNameValueText::DocumentLine(size_t n) const {
  if (n > count_) return Values("line" + std::to_string(n));
  const ValueSpan& span = document_lines_[n - 1];
  if (span.start == NameIndex::kNoKey) return {};
  return Text().substr(span.start, span.end - span.start);
}

std::string_view TNameValueText::Values(std::string_view name) const {
  if (!CanBeAName(name)) return {};
  if (size_t n = DocumentLineNumber(name)) return DocumentLine(n);
  auto named = [this](uint32_t start, std::string_view n) { return LineNamed(start, n); };
  std::optional<uint32_t> start = index_.Find(name, CaseFoldedHash(name), named);
  if (!start) return {};
  const char* const end = text_.data() + size_;
  const char* const value = text_.data() + *start + name.size() + 1;
  const char* const cr = FindChar(value, end, '\r');
  return std::string_view(value, static_cast<size_t>(FindChar(value, cr, '\n') - value));
}

}  // namespace tolva
