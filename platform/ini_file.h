#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolva {

// A sectioned key=text file held in memory, read once. Lines are trimmed;
// empty lines and lines starting with ";" are ignored; "[name]" starts a new
// section (never merged with an earlier one of the same name). Names and keys
// match ignoring case; the last section of a name and the last key in it win.
class TMemIniFile {
 public:
  TMemIniFile() = default;
  explicit TMemIniFile(std::string_view text);

  // The text of key in section, or fallback when either is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& fallback) const;

 private:
  using Section = std::unordered_map<std::string, std::string>;  // lower-cased key -> text
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> last_section_of_name_;  // lower-cased name
};

}  // namespace tolva
