#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// A field value as it goes into a form body: ASCII letters, digits and
// "-" "." "_" "~" stay as they are; every other byte, space, "&", "=", "+"
// and "%" included, becomes "%" and its two hexadecimal digits in upper case.
std::string EncodeFormValue(std::string_view value);

// The body of a form post: each field ("name=value") as its name, "=" and its
// encoded value, in list order, joined by "&". The name is everything before
// the first "=" and is sent as it stands; a field without "=" is sent whole.
std::string EncodeFormBody(const std::vector<std::string>& fields);

}  // namespace tolva
