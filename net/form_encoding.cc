#include "net/form_encoding.h"

namespace tolva {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string EncodeFormValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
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
  return out;
}

std::string EncodeFormBody(const std::vector<std::string>& fields) {
  std::string body;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) body += '&';
    const std::string& field = fields[i];
    const size_t equals = field.find('=');
    if (equals == std::string::npos) {
      body += field;
      continue;
    }
    body.append(field, 0, equals + 1);
    body += EncodeFormValue(std::string_view(field).substr(equals + 1));
  }
  return body;
}

}  // namespace tolva
