#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// Removes characters of code 0 to 32 at both ends (or at the end only).
std::string Trim(std::string_view text);
std::string TrimRight(std::string_view text);
// TrimRight as a view into text.
std::string_view TrimRightView(std::string_view text);

// Byte-wise case mapping by the user's locale (8-bit texts, no charset conversion).
std::string UpperCase(std::string_view text);
// The case folding of name lookups: ASCII letters by ASCII rules in every
// locale, other bytes by the user's locale.
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// One byte as SameText compares it.
char FoldCase(char ch);

// The value of a hexadecimal digit of either case; -1 for another character.
int HexDigitValue(char c);

// The client's integer conversion: optional leading spaces, optional sign, then
// decimal digits within the signed 32-bit range, or one of the prefixes $ x X 0x 0X
// and one to eight hex digits taken as a 32-bit pattern. Anything else fails.
std::optional<int32_t> TryStrToInt(std::string_view text);
// As TryStrToInt; raises EConvertError "'text' is not a valid integer value".
int32_t StrToInt(std::string_view text);

std::string IntToStr(int64_t value);

// A hash of a text that texts equal by SameText share.
uint32_t CaseFoldedHash(std::string_view text);

// The part of text before its first NUL byte, which ends every text of lines.
inline std::string_view BeforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The first c in [from, end), or end.
inline const char* FindChar(const char* from, const char* end, char c) {
  const void* found = std::memchr(from, c, static_cast<size_t>(end - from));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

// The lines of a text as views into it, found as they are read, so that the
// lines of a large text cost no memory of their own. Lines break at CR LF,
// lone CR and lone LF; a final line without a break counts, a final break
// adds no empty line.
class TextLines {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    // At the first line of [start, end), or at end for a text without one.
    const_iterator(const char* start, const char* end)
        : start_(start), end_(end), cr_(end), lf_(end), break_(end) {
      if (start == end) return;
      cr_ = FindChar(start, end, '\r');
      lf_ = FindChar(start, end, '\n');
      FindBreak();
    }

    std::string_view operator*() const { return std::string_view(start_, static_cast<size_t>(break_ - start_)); }
    const_iterator& operator++() {
      if (break_ == end_) {
        start_ = end_;
        return *this;
      }
      start_ = break_ + 1;
      if (*break_ == '\r' && start_ < end_ && *start_ == '\n') ++start_;  // CR LF is one break
      FindBreak();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    // Iterators of one text are equal at the same line.
    bool operator==(const const_iterator& other) const { return start_ == other.start_; }

   private:
    // Each of CR and LF is searched for again only once the line has passed
    // the one found before: a text without CR costs one search.
    void FindBreak() {
      if (cr_ < start_) cr_ = FindChar(start_, end_, '\r');
      if (lf_ < start_) lf_ = FindChar(start_, end_, '\n');
      break_ = cr_ < lf_ ? cr_ : lf_;
    }

    const char* start_ = nullptr;  // of the current line; end_ past the last line
    const char* end_ = nullptr;
    const char* cr_ = nullptr;
    const char* lf_ = nullptr;
    const char* break_ = nullptr;  // the break that ends the current line, or end_
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  // The lines of text up to its first NUL byte; text must outlive the lines.
  explicit TextLines(std::string_view text) : text_(BeforeNul(text)) {}

  const_iterator begin() const { return const_iterator(text_.data(), text_.data() + text_.size()); }
  const_iterator end() const {
    const char* end = text_.data() + text_.size();
    return const_iterator(end, end);
  }

 private:
  std::string_view text_;
};

// Calls visit(line) for every line of text by the rule of TextLines, in
// order, the whole text read (a NUL byte is part of its line).
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
  const char* const end = text.data() + text.size();
  for (TextLines::const_iterator line(text.data(), end), last(end, end); line != last; ++line) visit(*line);
}

// The lines of text by the rule of TextLines, up to its first NUL byte.
std::vector<std::string> SplitLines(std::string_view text);

// FNV-1a over the bytes: tells one file's content from another's of the same
// size, as a writer's change would make it; no defence against a forger.
uint64_t ContentHash(std::string_view content);

}  // namespace tolva
