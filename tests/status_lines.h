#pragma once

#include <cctype>
#include <string>

namespace tolva::testing {

// The number that follows each marker in text, as "N".
inline std::string MaskNumbersAfter(std::string text, const std::string& marker) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    size_t end = start;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end > start) text.replace(start, end - start, "N");
  }
  return text;
}

// --status's first line with the age of the last run, which is a second or
// two on a slow machine, as "N": "last run N seconds ago", "last_run_age=Ns".
inline std::string WithoutAge(const std::string& line) {
  std::string masked = MaskNumbersAfter(MaskNumbersAfter(line, "last run "), "last_run_age=");
  const std::string one = "last run N second ago";
  if (size_t at = masked.find(one); at != std::string::npos) masked.replace(at, one.size(), "last run N seconds ago");
  return masked;
}

}  // namespace tolva::testing
