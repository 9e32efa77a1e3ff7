#include "platform/strings.h"

#include <cctype>
#include <cstring>

#include "platform/errors.h"

namespace tolva {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

std::optional<uint32_t> ParseHexPattern(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    int d = HexDigitValue(c);
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return value;
}

// Magnitude of a decimal digit run, capped just above the 32-bit range.
std::optional<uint64_t> ParseDecimalMagnitude(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 2147483648ULL) return std::nullopt;
  }
  return value;
}

}  // namespace

std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlankOrControl(text[begin])) ++begin;
  while (end > begin && IsBlankOrControl(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string TrimRight(std::string_view text) { return std::string(TrimRightView(text)); }

std::string_view TrimRightView(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsBlankOrControl(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ASCII letters fold by ASCII rules whatever the locale: a Turkish one would
// otherwise lower "I" to a dotless i (or leave it), and "LINE1" or
// "FILEUPLOADDIR" would no longer find "line1" or "FileUploadDir".
char FoldCase(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : ch;
  return static_cast<char>(std::tolower(c));
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldCase(c);
  return out;
}

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The bytes of word folded as FoldCase folds them, eight at a time where all
// are ASCII: A to Z gain the bit 0x20, other bytes keep theirs.
uint64_t FoldWord(uint64_t word) {
  if ((word & kHighBits) == 0) {
    const uint64_t at_least_a = word + 0x3F3F3F3F3F3F3F3Full;  // high bit set from 'A' on
    const uint64_t above_z = word + 0x2525252525252525ull;     // high bit set above 'Z'
    return word | ((at_least_a & ~above_z & kHighBits) >> 2);
  }
  uint64_t folded = 0;
  for (int shift = 0; shift < 64; shift += 8) {
    const auto byte = static_cast<char>((word >> shift) & 0xFF);
    folded |= static_cast<uint64_t>(static_cast<unsigned char>(FoldCase(byte))) << shift;
  }
  return folded;
}

uint64_t MixWord(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 29);
}

}  // namespace

uint32_t CaseFoldedHash(std::string_view text) {
  // Eight bytes at a time, the last word filled up with zeros; the length
  // tells the filling from zeros of the text.
  uint64_t hash = text.size();
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    hash = MixWord(hash, FoldWord(word));
  }
  if (at < text.size()) {
    uint64_t word = 0;
    for (size_t i = at; i < text.size(); ++i) word |= static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i - at));
    hash = MixWord(hash, FoldWord(word));
  }
  hash *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(hash >> 32);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::optional<int32_t> TryStrToInt(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::string_view rest = text.substr(pos);
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    auto pattern = ParseHexPattern(rest.substr(1));
    if (!pattern) return std::nullopt;
    uint32_t bits = negative ? 0u - *pattern : *pattern;
    return static_cast<int32_t>(bits);
  }
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    auto pattern = ParseHexPattern(rest.substr(2));
    if (!pattern) return std::nullopt;
    uint32_t bits = negative ? 0u - *pattern : *pattern;
    return static_cast<int32_t>(bits);
  }
  auto magnitude = ParseDecimalMagnitude(rest);
  if (!magnitude) return std::nullopt;
  if (negative) return static_cast<int32_t>(-static_cast<int64_t>(*magnitude));
  if (*magnitude > 2147483647ULL) return std::nullopt;
  return static_cast<int32_t>(*magnitude);
}

int32_t StrToInt(std::string_view text) {
  auto value = TryStrToInt(text);
  if (!value) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return *value;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : TextLines(text)) lines.emplace_back(line);
  return lines;
}

uint64_t ContentHash(std::string_view content) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : content) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace tolva
