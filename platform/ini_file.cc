/*
 * The constructor parses the whole text in one pass into sections and an index by lower-cased
 * name; ReadString then only looks up, first the section, then the key.
 */
#include "platform/ini_file.h"

#include "platform/strings.h"

namespace tolva {

TMemIniFile::TMemIniFile(std::string_view text) {
  Section* current = nullptr;
  for (const std::string& raw : SplitLines(text)) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections_.emplace_back();
      // Taken anew for each header, as growing the vector may move the earlier sections.
      current = &sections_.back();
      last_section_of_name_[LowerCase(Trim(std::string_view(line).substr(1, line.size() - 2)))] =
          sections_.size() - 1;
      continue;
    }
    if (current == nullptr) continue;
    // The first "=" splits the line: "a=b=c" gives key "a" and text "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    (*current)[LowerCase(Trim(std::string_view(line).substr(0, eq)))] =
        Trim(std::string_view(line).substr(eq + 1));
  }
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    const std::string& fallback) const {
  auto s = last_section_of_name_.find(LowerCase(section));
  if (s == last_section_of_name_.end()) return fallback;
  const Section& entries = sections_[s->second];
  auto e = entries.find(LowerCase(key));
  // A key present with no text, as in "a=", yields the empty text, not the fallback.
  return e == entries.end() ? fallback : e->second;
}

}  // namespace tolva
