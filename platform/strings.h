#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// Removes characters of code 0 to 32 at both ends (or at the end only).
std::string Trim(std::string_view text);
std::string TrimRight(std::string_view text);

// Byte-wise case mapping by the user's locale (8-bit texts, no charset conversion).
std::string UpperCase(std::string_view text);
// The case folding of name lookups: ASCII letters by ASCII rules in every
// locale, other bytes by the user's locale.
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// The client's integer conversion: optional leading spaces, optional sign, then
// decimal digits within the signed 32-bit range, or one of the prefixes $ x X 0x 0X
// and one to eight hex digits taken as a 32-bit pattern. Anything else fails.
std::optional<int32_t> TryStrToInt(std::string_view text);
// As TryStrToInt; raises EConvertError "'text' is not a valid integer value".
int32_t StrToInt(std::string_view text);

std::string IntToStr(int64_t value);

// Splits a text into lines at CR LF, lone CR and lone LF. A final line without a
// break counts, a final break adds no empty line, and a NUL byte ends the text.
std::vector<std::string> SplitLines(std::string_view text);

// Appends every line followed by CR LF: the layout of all saved documents.
std::string JoinLinesCrLf(const std::vector<std::string>& lines);

}  // namespace tolva
