#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::testserver {

struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};

// The fields of one form post, in the order they were sent.
using Fields = std::vector<Field>;

// Decodes %XX (either case of hex digits) and '+' (a blank). A '%' that is not
// followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// Splits an application/x-www-form-urlencoded body at '&' and each part at its
// first '='; names and values are decoded. Empty parts are skipped, a part
// without '=' is a field with an empty value.
Fields ParseFormBody(std::string_view body);

// The value of the first field of that name (exact match), or nullptr.
const std::string* FindField(const Fields& fields, std::string_view name);

}  // namespace tolva::testserver
