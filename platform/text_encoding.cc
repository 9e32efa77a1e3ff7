/*
 * Classifies bytes without changing or copying the text: one function measures a multi-byte
 * sequence, the other narrows a view past a leading mark.
 */
#include "platform/text_encoding.h"

namespace tolva {

size_t Utf8SequenceAt(std::string_view text, size_t at) {
  // Past the end this reads 0, which is no continuation byte, so a cut-off sequence yields 0.
  auto byte = [&](size_t i) -> unsigned { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned lead = byte(at);
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // ASCII bytes end here too: 0 doesn't by itself mean invalid text.
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned b = byte(at + k);
    if (b < (k == 1 ? low : 0x80u) || b > (k == 1 ? high : 0xBFu)) return 0;
  }
  return length;
}

std::string_view WithoutByteOrderMark(std::string_view content) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  return content;
}

}  // namespace tolva
