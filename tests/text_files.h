#pragma once

// Text files as editors save them in UTF-16: Notepad's "Unicode" (LE) and
// "Unicode big endian" (BE), PowerShell 5's Out-File and ">".

#include <string>

namespace tolva::testing {

enum Utf16ByteOrder { kLittleEndian, kBigEndian };

// text in UTF-16 of that byte order, after its byte-order mark unless
// with_mark is false.
inline std::string Utf16File(const std::u16string& text, Utf16ByteOrder order, bool with_mark = true) {
  std::string bytes;
  auto put = [&](char16_t unit) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    bytes += order == kLittleEndian ? low : high;
    bytes += order == kLittleEndian ? high : low;
  };
  if (with_mark) put(u'\uFEFF');
  for (char16_t unit : text) put(unit);
  return bytes;
}

}  // namespace tolva::testing
