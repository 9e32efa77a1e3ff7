/*
 * Reads a JSON text by recursive descent into a tree of JsonValue. ParseJson starts a Parser,
 * whose Document reads one value and then demands the end of the text. Value chooses a method by
 * the first character, and Object and Array call Value again one level deeper. The methods share
 * the cursor at_ and do not go back: the first false ends the whole parse, and the half-filled
 * value is dropped. Strings are copied into the tree, so the text need only last for the call.
 */
#include "app/json_reader.h"

#include <limits>

#include "platform/strings.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

// Deeper than the status document's objects in arrays in an object; a
// limit, so that no input can exhaust the stack.
constexpr int kMaxDepth = 16;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Document() {
    JsonValue value;
    if (!Value(value, 0)) return std::nullopt;
    SkipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  // The '\0' returned at the end looks the same as a NUL byte in the text, so the end itself has
  // to be tested through AtEnd or at_.
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }

  bool Take(char c) {
    SkipSpace();
    if (Peek() != c || AtEnd()) return false;
    ++at_;
    return true;
  }

  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // value must be freshly built: null sets nothing, and false sets only the kind. The outermost
  // value has depth 0, so 17 nested arrays pass and an 18th, at depth 17, is refused.
  bool Value(JsonValue& value, int depth) {
    if (depth > kMaxDepth) return false;
    SkipSpace();
    switch (Peek()) {
      case '{': return Object(value, depth);
      case '[': return Array(value, depth);
      case '"': value.kind = JsonValue::Kind::kString; return String(value.text);
      case 't':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = true;
        return Word("true");
      case 'f': value.kind = JsonValue::Kind::kBool; return Word("false");
      case 'n': return Word("null");
      default: return Integer(value);
    }
  }

  bool Object(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::kObject;
    ++at_;
    if (Take('}')) return true;
    do {
      std::string name;
      JsonValue member;
      SkipSpace();
      // String steps over its first character without looking at it, hence the test for a quote
      // before the call.
      if (Peek() != '"' || !String(name) || !Take(':') || !Value(member, depth + 1)) return false;
      // Both vectors grow together, and only once the member is complete, so Member can use one
      // index for both. A repeated name is kept twice.
      value.names.push_back(std::move(name));
      value.items.push_back(std::move(member));
    } while (Take(','));
    return Take('}');
  }

  bool Array(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::kArray;
    ++at_;
    if (Take(']')) return true;
    do {
      value.items.emplace_back();
      if (!Value(value.items.back(), depth + 1)) return false;
    } while (Take(','));
    return Take(']');
  }

  // -?(0|[1-9][0-9]*), within int64_t; no fraction, no exponent.
  bool Integer(JsonValue& value) {
    value.kind = JsonValue::Kind::kInteger;
    const bool negative = Peek() == '-';
    if (negative) ++at_;
    if (AtEnd() || Peek() < '0' || Peek() > '9') return false;
    if (Peek() == '0' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9') return false;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      const uint64_t digit = static_cast<uint64_t>(Peek() - '0');
      // Tested before multiplying, so magnitude cannot overflow. With the limit
      // 9223372036854775807 and magnitude 922337203685477580, a digit 7 passes, while 8 gives
      // (limit - 8) / 10 = 922337203685477579 and is refused.
      if (magnitude > (limit - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
      ++at_;
    }
    if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') return false;
    // Subtracting in uint64_t also covers a magnitude of 2^63, which becomes INT64_MIN; as an
    // int64_t that magnitude would not fit.
    value.integer = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }

  std::optional<uint32_t> Hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigitValue(text_[at_++]);
      if (digit < 0) return std::nullopt;
      code = code << 4 | static_cast<uint32_t>(digit);
    }
    return code;
  }

  // \uXXXX, a surrogate pair as one character; a lone surrogate is refused.
  bool Unicode(std::string& out) {
    std::optional<uint32_t> code = Hex4();
    if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (!Word("\\u")) return false;
      std::optional<uint32_t> low = Hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      // For the pair D83D DCE6 this is 0x10000 + 0xF400 + 0xE6 = 0x1F4E6.
      code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    AppendUtf8(out, static_cast<char32_t>(*code));
    return true;
  }

  bool String(std::string& out) {
    ++at_;
    while (!AtEnd()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, the bytes of UTF-8 sequences would be negative where char is signed, and
      // be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (AtEnd()) return false;
      switch (text_[at_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!Unicode(out)) return false;
          break;
        default: return false;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

// The pointer leads into items and holds only as long as this value lives and its items are not
// changed.
const JsonValue* JsonValue::Member(std::string_view name) const {
  if (kind != Kind::kObject) return nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &items[i];
  }
  return nullptr;
}

std::optional<JsonValue> ParseJson(std::string_view text) { return Parser(text).Document(); }

}  // namespace tolva
