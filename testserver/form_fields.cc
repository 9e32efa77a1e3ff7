#include "testserver/form_fields.h"

#include <algorithm>

#include "testserver/text.h"

namespace tolva::testserver {

std::string PercentDecode(std::string_view text) {
  // No '+' is part of a %XX, so the blanks can be put in before the escapes
  // are decoded; a '+' that an escape gives stays.
  std::string blanks(text);
  std::replace(blanks.begin(), blanks.end(), '+', ' ');
  return DecodePercentEscapes(blanks);
}

Fields ParseFormBody(std::string_view body) {
  Fields fields;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view part = body.substr(start, end - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        fields.push_back({PercentDecode(part), ""});
      } else {
        fields.push_back({PercentDecode(part.substr(0, eq)), PercentDecode(part.substr(eq + 1))});
      }
    }
    start = end + 1;
  }
  return fields;
}

const std::string* FindField(const Fields& fields, std::string_view name) {
  for (const Field& field : fields) {
    if (field.name == name) return &field.value;
  }
  return nullptr;
}

}  // namespace tolva::testserver
