#include "platform/string_list.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace tolva {

namespace {

// The name of a line, or nothing when the line holds no "=".
std::optional<std::string_view> NameOfLine(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return line.substr(0, eq);
}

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

std::string_view TStringList::NameOf(uint32_t line) const { return *NameOfLine(lines_[line]); }

void TStringList::BuildIndex() const {
  index_.Reset(lines_.size());
  auto name_of = [this](uint32_t line) { return NameOf(line); };
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto name = NameOfLine(lines_[i])) {
      index_.Insert(*name, CaseFoldedHash(*name), static_cast<uint32_t>(i), name_of);
    }
  }
  indexed_ = true;
}

std::string TStringList::Values(std::string_view name) const {
  if (!indexed_) BuildIndex();
  std::optional<uint32_t> line = index_.Find(name, [this](uint32_t key) { return NameOf(key); });
  if (!line) return {};
  const std::string& text = lines_[*line];
  return text.substr(text.find('=') + 1);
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

// How many names ahead of its insert a slot is loaded from memory.
constexpr size_t kPrefetchDistance = 16;

// Two passes: the first counts the names, so that the table is made once at
// its size; the second inserts them in the order of the text, each slot
// loaded a few names ahead of its insert.
void TNameValueText::BuildIndex() {
  size_t names = 0;
  count_ = 0;
  ForEachLine(Text(), [&](std::string_view line) {
    ++count_;
    if (NameOfLine(line)) ++names;
  });
  index_.Reset(names);
  struct Pending {
    std::string_view name;
    uint32_t hash;
  };
  std::array<Pending, kPrefetchDistance> pending;
  size_t queued = 0;
  const char* const begin = text_.data();
  auto name_of = [this](uint32_t start) { return NameAt(start); };
  auto insert = [&](const Pending& p) {
    index_.Insert(p.name, p.hash, static_cast<uint32_t>(p.name.data() - begin), name_of);
  };
  ForEachLine(Text(), [&](std::string_view line) {
    std::optional<std::string_view> name = NameOfLine(line);
    if (!name) return;
    Pending& next = pending[queued++ % kPrefetchDistance];
    if (queued > kPrefetchDistance) insert(next);
    next = {*name, CaseFoldedHash(*name)};
    index_.Prefetch(next.hash);
  });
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

// The line holds "=", so the first one from its start is its own.
std::string_view TNameValueText::NameAt(uint32_t start) const {
  const char* at = text_.data() + start;
  const void* eq = std::memchr(at, '=', size_ - start);
  return std::string_view(at, static_cast<size_t>(static_cast<const char*>(eq) - at));
}

std::string_view TNameValueText::Values(std::string_view name) const {
  std::optional<uint32_t> start = index_.Find(name, [this](uint32_t key) { return NameAt(key); });
  if (!start) return {};
  const char* const end = text_.data() + size_;
  const char* const value = text_.data() + *start + NameAt(*start).size() + 1;
  const char* brk = value;
  while (brk < end && *brk != '\r' && *brk != '\n') ++brk;
  return std::string_view(value, static_cast<size_t>(brk - value));
}

}  // namespace tolva
