// The decoding of a settings file or the catalogue as an editor saved it:
// for any bytes, what DecodeTextFile makes of them and what TextFileProblem
// says of them agree with a reference. UTF-16 after its mark becomes valid
// UTF-8 that encodes back to the same units when no problem is named; other
// content is taken as it is (POSIX), its UTF-8 mark dropped; a NUL byte
// without a UTF-16 mark is always named.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/text_encoding.h"

namespace {

using namespace tolva::fuzz;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The byte order of a UTF-16 mark at the start, 'L' or 'B'; 0 for none.
char Utf16Mark(std::string_view bytes) {
  if (StartsWith(bytes, std::string_view("\xFF\xFE\0\0", 4))) return 0;
  if (StartsWith(bytes, "\xFF\xFE")) return 'L';
  if (StartsWith(bytes, "\xFE\xFF")) return 'B';
  return 0;
}

// The code points of valid UTF-8, or Fail.
std::u32string CodePoints(const std::string& utf8) {
  std::u32string points;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      points += lead;
      ++i;
      continue;
    }
    const size_t length = tolva::Utf8SequenceAt(utf8, i);
    if (length == 0) Fail("UTF-16 decoded to invalid UTF-8", Quoted(utf8));
    char32_t c = lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    points += c;
    i += length;
  }
  return points;
}

// The code points in UTF-16 of that byte order.
std::string Utf16Bytes(const std::u32string& points, char order) {
  std::string bytes;
  auto put = [&](char32_t unit) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += order == 'L' ? low : high;
    bytes += order == 'L' ? high : low;
  };
  for (char32_t c : points) {
    if (c < 0x10000) {
      put(c);
    } else {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = AsText(data, size);
  const std::string decoded = tolva::DecodeTextFile(bytes);
  const std::string problem = tolva::TextFileProblem(bytes);
  if (const char order = Utf16Mark(bytes)) {
    const std::u32string points = CodePoints(decoded);
    if (problem.empty()) {
      ExpectEqual(Utf16Bytes(points, order), std::string(bytes.substr(2)), "UTF-16 decoded and encoded again");
      if (decoded.find('\0') != std::string::npos) Fail("a NUL character taken", Quoted(decoded));
    }
    return 0;
  }
  if (bytes.find('\0') != std::string_view::npos && problem.empty()) Fail("a NUL byte taken", Quoted(bytes));
#ifndef _WIN32
  if (problem.empty()) {
    const std::string_view unmarked = StartsWith(bytes, "\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    ExpectEqual(decoded, std::string(unmarked), "8-bit content taken as it is");
  }
#endif
  return 0;
}
