/*
 * Works on text byte by byte, without locale or character encoding, and moves whole files to and
 * from disk. The functions share no state and can be called in any order; each text helper builds
 * a new string or list, so its result doesn't depend on the caller's buffer. Unusable input gives
 * std::nullopt when parsing or reading, while a failed write throws.
 */
#include "testserver/text.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolva::testserver {

namespace {
// Plain char may be signed; without the cast, bytes above 127 would be negative and get trimmed as
// blanks.
bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The value of a hex digit, -1 for any other byte.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string TrimControl(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsControlOrBlank(text[begin])) ++begin;
  while (end > begin && IsControlOrBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool pending = false;  // current holds a line that has not been ended yet
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      pending = false;
      // Skips the LF of a CR LF pair, so "a\r\n\r\nb" gives "a", "", "b" without extra empty
      // lines.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(current);
  return lines;
}

std::optional<int32_t> ParseDecimal(std::string_view text) {
  // Nine digits reach at most 999999999, which fits int32_t, so the loop can't overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string LastChars(std::string_view text, size_t n) {
  return std::string(text.size() <= n ? text : text.substr(text.size() - n));
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string DecodePercentEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The bounds test comes first, so both digit reads stay inside text. In "%%41" the first '%'
    // fails here and is copied alone, then "%41" becomes 'A'.
    const int high = text[i] == '%' && i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

void WriteFileAtomically(const std::string& path, std::string_view content) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + temp);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffered bytes, so the check below also catches a late write error
    // before the rename replaces the old file.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temp);
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) throw std::runtime_error("cannot rename " + temp + " to " + path + ": " + ec.message());
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  // An empty file sets the fail bit on buffer, not on in, and so yields an empty string instead of
  // std::nullopt.
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

}  // namespace tolva::testserver
