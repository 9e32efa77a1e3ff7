/*
 * Turns name and value fields into a form body joined with "&", percent-encoding the values and
 * copying the heads as given. The body can be built whole as a string, measured without being
 * built, or produced piece by piece into caller buffers. All three routes share one test for which
 * bytes pass unescaped, and they place separators alike, so a measured size matches the bytes
 * produced from the same fields.
 */
#include "net/form_encoding.h"

#include <algorithm>
#include <cstring>

namespace tolva {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

size_t EncodedSize(std::string_view value) {
  size_t size = 0;
  for (char ch : value) size += IsUnreserved(static_cast<unsigned char>(ch)) ? 1 : 3;
  return size;
}

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEncodedValue(std::string& out, std::string_view value) {
  for (char ch : value) {
    // Unsigned keeps the table index in range where char is signed: byte 0xE9 gives indexes 14 and
    // 9, so "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

// A field's name with its "=", and its value still to be encoded; a field
// without "=" is all name.
struct FieldParts {
  std::string_view name;
  std::string_view value;
};

FieldParts SplitField(std::string_view field) {
  const size_t equals = field.find('=');
  if (equals == std::string_view::npos) return {field, {}};
  // Splits at the first "=" only: "a=b=c" gives "a=" and "b=c", and the second "=" is later
  // escaped to "%3D".
  return {field.substr(0, equals + 1), field.substr(equals + 1)};
}

}  // namespace

std::string EncodeFormValue(std::string_view value) {
  std::string out;
  out.reserve(EncodedSize(value));
  AppendEncodedValue(out, value);
  return out;
}

void FormBodySize::Add(std::string_view head, std::string_view value) {
  // Counts the "&" that FormBodyWriter::Add writes before each field but the first; the two must
  // change together.
  if (!first_) ++bytes_;
  first_ = false;
  bytes_ += head.size() + EncodedSize(value);
}

void FormBodyWriter::Add(std::string_view head, std::string_view value) {
  if (!first_) body_ += '&';
  first_ = false;
  body_.append(head);
  AppendEncodedValue(body_, value);
}

size_t FormBodySizeOf(FormFields& fields) {
  FormBodySize size;
  while (const std::optional<FormField> field = fields.Next()) size.Add(field->head, field->value);
  return size.bytes();
}

// Resumes where the last call stopped, so the text behind head_ and value_ must outlive the call.
// Pending escape bytes go first, as they precede the rest of value_. With a nonzero max, a return
// of 0 means the end.
size_t FormBodyReader::Read(char* buffer, size_t max) {
  size_t written = 0;
  while (written < max) {
    if (escape_sent_ < sizeof escape_) {
      buffer[written++] = escape_[escape_sent_++];
    } else if (!head_.empty()) {
      const size_t n = std::min(head_.size(), max - written);
      std::memcpy(buffer + written, head_.data(), n);
      head_.remove_prefix(n);
      written += n;
    } else if (!value_.empty()) {
      written += EncodeValue(buffer + written, max - written);
    } else {
      if (ended_) break;
      const std::optional<FormField> field = fields_.Next();
      if (!field) {
        ended_ = true;
        break;
      }
      if (!first_) buffer[written++] = '&';
      first_ = false;
      head_ = field->head;
      value_ = field->value;
    }
  }
  return written;
}

// Encodes value_ into out as far as room goes; an escape that does not fit
// whole is left for the next buffer.
size_t FormBodyReader::EncodeValue(char* out, size_t room) {
  size_t n = 0;
  size_t i = 0;
  while (i < value_.size() && n < room) {
    const auto c = static_cast<unsigned char>(value_[i++]);
    if (IsUnreserved(c)) {
      out[n++] = static_cast<char>(c);
      continue;
    }
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
    // The byte is already consumed, so its escape is parked for Read to send. With 2 bytes of
    // room, a space puts "%2" in this buffer and "0" in the next.
    if (room - n < sizeof escape) {
      std::memcpy(escape_, escape, sizeof escape);
      escape_sent_ = 0;
      break;
    }
    std::memcpy(out + n, escape, sizeof escape);
    n += sizeof escape;
  }
  value_.remove_prefix(i);
  return n;
}

std::string EncodeFormBody(const std::vector<std::string>& fields) {
  // The generic parameter accepts either FormBodySize or FormBodyWriter, since their Add
  // signatures match.
  return BuildFormBody([&fields](auto& body) {
    for (const std::string& field : fields) {
      const FieldParts parts = SplitField(field);
      body.Add(parts.name, parts.value);
    }
  });
}

}  // namespace tolva
