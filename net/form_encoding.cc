#include "net/form_encoding.h"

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

void AppendEncodedValue(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : value) {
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

std::string EncodeFormBody(const std::vector<std::string>& fields) {
  return BuildFormBody([&fields](auto& body) {
    for (const std::string& field : fields) {
      const FieldParts parts = SplitField(field);
      body.Add(parts.name, parts.value);
    }
  });
}

}  // namespace tolva
