/*
 * Decides by the first bytes of a file how its content becomes text. UTF-16 behind its mark is
 * converted here, and everything else loses a UTF-8 mark, if it has one, and goes to
 * DecodeEightBitText. TextFileProblem looks for the same marks but answers with a message, whereas
 * DecodeTextFile gives no sign of broken input: it drops the count of broken units. A caller that
 * must refuse bad content therefore asks TextFileProblem before it decodes.
 */
#include "platform/text_encoding.h"

#include <optional>

namespace tolva {

size_t Utf8SequenceAt(std::string_view text, size_t at) {
  // Past the end this gives 0, which lies below every range tested, so a sequence cut off by the
  // end of text fails like any other wrong byte.
  auto byte = [&](size_t i) -> unsigned { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned lead = byte(at);
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would spell U+0000 in three bytes, so E0 needs A0 or more next; ED A0 80 would be
    // the surrogate U+D800, so ED stops at 9F.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 with less than 90 would be an overlong form of a character below U+10000; F4 90 would
    // already be U+110000.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned b = byte(at + k);
    if (b < (k == 1 ? low : 0x80u) || b > (k == 1 ? high : 0xBFu)) return 0;
  }
  return length;
}

// The lead byte takes the top bits and each further byte six more: U+20AC gives E0|2, 80|02 and
// 80|2C, that is E2 82 AC. The range of c is not checked here.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view WithoutByteOrderMark(std::string_view content) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  return content;
}

namespace {

// The lengths are given because the marks hold NUL bytes, at which a view made from the bare
// literal would end.
constexpr std::string_view kUtf32LeMark("\xFF\xFE\0\0", 4);
constexpr std::string_view kUtf32BeMark("\0\0\xFE\xFF", 4);

enum class Utf16Order { kLittleEndian, kBigEndian };

// UTF-32 LE's mark starts as UTF-16 LE's does; no settings text starts with
// a NUL character.
std::optional<Utf16Order> Utf16ByteOrderMark(std::string_view content) {
  if (content.starts_with("\xFF\xFE") && !content.starts_with(kUtf32LeMark)) return Utf16Order::kLittleEndian;
  if (content.starts_with("\xFE\xFF")) return Utf16Order::kBigEndian;
  return std::nullopt;
}

std::string OrderName(Utf16Order order) { return order == Utf16Order::kLittleEndian ? "UTF-16 LE" : "UTF-16 BE"; }

struct Utf16Text {
  std::string utf8;
  size_t broken = 0;  // units that carry no character (a lone surrogate, a last odd byte), each U+FFFD
};

// The UTF-16 units after the mark as UTF-8.
Utf16Text Utf16ToUtf8(std::string_view units, Utf16Order order) {
  // Reads units[i] and units[i + 1], so the caller must have checked that both exist.
  auto unit = [&](size_t i) -> char32_t {
    const auto first = static_cast<unsigned char>(units[i]), second = static_cast<unsigned char>(units[i + 1]);
    return order == Utf16Order::kLittleEndian ? first | (second << 8) : (first << 8) | second;
  };
  constexpr char32_t kReplacement = 0xFFFD;
  Utf16Text text;
  text.utf8.reserve(units.size());
  size_t i = 0;
  for (; i + 1 < units.size(); i += 2) {
    const char32_t c = unit(i);
    // i + 3 is the last byte of the next unit. When that unit is no low surrogate, only c is
    // replaced and the next round reads the unit by itself.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < units.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // U+1F600 comes as D83D DE00: 3D << 10 is F400, plus 200 and 10000 gives 1F600. The loop's
        // own step skips the first unit, the one below the second.
        AppendUtf8(text.utf8, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    const bool lone = c >= 0xD800 && c <= 0xDFFF;
    if (lone) ++text.broken;
    AppendUtf8(text.utf8, lone ? kReplacement : c);
  }
  // The loop leaves i at the size for an even number of bytes and one short of it for an odd
  // number.
  if (i < units.size()) {
    ++text.broken;
    AppendUtf8(text.utf8, kReplacement);
  }
  return text;
}

}  // namespace

std::string DecodeTextFile(std::string_view content) {
  if (std::optional<Utf16Order> order = Utf16ByteOrderMark(content)) return Utf16ToUtf8(content.substr(2), *order).utf8;
  return DecodeEightBitText(WithoutByteOrderMark(content));
}

std::string TextFileProblem(std::string_view content) {
  const std::string save_as = "; save it as UTF-8 or as UTF-16 with a byte-order mark.";
  // Must come before the search for NUL bytes, which would call UTF-32 content UTF-16 without a
  // mark.
  if (content.starts_with(kUtf32LeMark) || content.starts_with(kUtf32BeMark)) return "It is in UTF-32" + save_as;
  if (std::optional<Utf16Order> order = Utf16ByteOrderMark(content)) {
    const Utf16Text text = Utf16ToUtf8(content.substr(2), *order);
    if (text.broken > 0) {
      return "It starts with the byte-order mark of " + OrderName(*order) + " but is no valid " + OrderName(*order) +
             " (" + std::to_string(text.broken) + " unit(s) that are no character)" + save_as;
    }
    // Searched for after the conversion, since in UTF-16 every ASCII character has a zero byte of
    // its own.
    if (text.utf8.find('\0') != std::string::npos) {
      return "It is in " + OrderName(*order) + " but holds a NUL character" + save_as;
    }
    return std::string();
  }
  const size_t nul = content.find('\0');
  if (nul != std::string::npos) {
    // Text in UTF-16 without its mark holds a NUL in about every other byte.
    return "It holds NUL bytes (the first is byte " + std::to_string(nul + 1) +
           "), as UTF-16 without a byte-order mark does" + save_as;
  }
  return EightBitTextProblem(WithoutByteOrderMark(content));
}

}  // namespace tolva
