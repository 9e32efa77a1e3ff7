#pragma once

// What the fuzz targets share: a way to fail loudly with a message, a
// catalogue whose failure texts tell which key a record read, and a second,
// deliberately plain implementation of the text rules that the client's code
// follows, so a target can tell a wrong result from a right one and not only
// a crash. The reference is written for clarity, not speed: character by
// character, no indexes, no shared helpers from the library.

#include <cstdint>
#include <cstdio>
#include <clocale>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "messages/tolva_messages.h"

namespace tolva::fuzz {

// Ends the run with a report that libFuzzer records as a crash.
[[noreturn]] inline void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "\n*** fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

inline std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

template <typename T>
std::string Shown(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Quoted(value);
  } else {
    return std::to_string(value);
  }
}

template <typename T>
std::string Shown(const std::optional<T>& value) {
  return value ? Shown(*value) : std::string("(none)");
}

inline std::string Shown(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? ", " : "") + Quoted(lines[i]);
  return out + "]";
}

template <typename A, typename B>
void ExpectEqual(const A& actual, const B& expected, const char* what) {
  if (!(actual == expected)) Fail(what, "actual   " + Shown(actual) + "\nexpected " + Shown(expected));
}

// The failure texts of the records, each distinct, in the default language.
inline constexpr char kParseText[] = "PARSE-FAILED";
inline constexpr char kChecksumText[] = "CHECKSUM-FAILED";
inline constexpr char kNoteDateText[] = "NOTEDATE-FAILED";
inline constexpr char kConfirmText[] = "CONFIRM-FAILED";

inline TTolvaMessages& RecordCatalogue() {
  static TTolvaMessages catalogue(std::string("[DE]\nErrParseResponse=") + kParseText + "\nErrChecksum=" +
                                  kChecksumText + "\nErrDNoteDate=" + kNoteDateText + "\nErrConfirm=" +
                                  kConfirmText + "\n");
  return catalogue;
}

// The locales a run of the client may find itself in that fold letters
// differently: C, and where the machine has them the Turkish ones, whose
// dotted and dotless i make the locale's lower-casing of ASCII "I" differ.
// Name lookups must ignore the case of ASCII letters in every one of them.
inline const std::vector<std::string>& LookupLocales() {
  static const std::vector<std::string> locales = [] {
    std::vector<std::string> found = {"C"};
    for (const char* name : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) found.push_back(name);
    }
    std::setlocale(LC_ALL, "C");
    return found;
  }();
  return locales;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

namespace reference {

inline bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

inline std::string Trim(std::string_view text) {
  std::string out(text);
  while (!out.empty() && IsTrimmed(out.back())) out.pop_back();
  while (!out.empty() && IsTrimmed(out.front())) out.erase(out.begin());
  return out;
}

inline std::string TrimRight(std::string_view text) {
  std::string out(text);
  while (!out.empty() && IsTrimmed(out.back())) out.pop_back();
  return out;
}

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// How names compare in a lookup: ASCII letters ignore their case in every
// locale; other bytes fold as the current locale folds them.
inline char NameFold(char c) {
  if (static_cast<unsigned char>(c) < 0x80) return AsciiLower(c);
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (NameFold(a[i]) != NameFold(b[i])) return false;
  }
  return true;
}

// Lines end at CR LF, a lone CR or a lone LF; the last line counts without a
// break, a final break adds no empty line; a NUL ends the text.
inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool open = false;  // something since the last break
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') break;
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) lines.push_back(current);
  return lines;
}

// The value of the first line that has "=" and whose text before its first
// "=" is name in any letter case; empty without one.
inline std::string Value(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameName(std::string_view(line).substr(0, eq), name)) return line.substr(eq + 1);
  }
  return {};
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading spaces, an optional sign, then decimal digits in the signed 32-bit
// range or $ x X 0x 0X with one to eight hex digits taken as a 32-bit pattern.
inline std::optional<int32_t> StrToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  std::optional<std::string_view> hex;
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    hex = rest.substr(2);
  } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    hex = rest.substr(1);
  }
  if (hex) {
    if (hex->empty() || hex->size() > 8) return std::nullopt;
    uint64_t pattern = 0;
    for (char c : *hex) {
      if (HexValue(c) < 0) return std::nullopt;
      pattern = pattern * 16 + static_cast<uint64_t>(HexValue(c));
    }
    if (negative) pattern = (0x100000000ULL - pattern) % 0x100000000ULL;
    return static_cast<int32_t>(static_cast<uint32_t>(pattern));
  }
  if (rest.empty()) return std::nullopt;
  // Leading zeros do not count towards the size of the number.
  size_t first = 0;
  while (first + 1 < rest.size() && rest[first] == '0') ++first;
  std::string_view digits = rest.substr(first);
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (digits.size() > 10) return std::nullopt;
  int64_t magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + (c - '0');
  int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

inline uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(static_cast<int64_t>(value) & 0xFF); }

}  // namespace reference
}  // namespace tolva::fuzz
