#pragma once

#include <algorithm>

// What the promotion and delivery-note tests share: documents as the server
// offers them, as they are saved, and the section's log around its entries.

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "tests/test_constants.h"

namespace tolva::testing {

using Contents = std::map<std::string, std::string>;

// A saved document: every line followed by CR LF.
inline std::string CrLfFile(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A success answer with the given head fields ("name=value\r\n" each) and the
// document's lines; checksum2 is the last 15 characters of the last line
// unless check_text is given. Empty lines are left out, as a server may.
inline std::string DocumentAnswer(const std::string& head_fields, const Lines& lines,
                                  const std::string& check_text = "") {
  std::string text = "resultcode=1\r\nresultmessage=here\r\n" + head_fields +
                     "checksum1=" + std::to_string(lines.size()) + "\r\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].empty()) text += "line" + std::to_string(i + 1) + "=" + lines[i] + "\r\n";
  }
  const std::string& last = lines.back();
  return text + "checksum2=" + (check_text.empty() ? last.substr(last.size() - 15) : check_text) + "\r\n";
}

inline Lines Join(std::initializer_list<Lines> groups) {
  Lines joined;
  for (const Lines& group : groups) joined.insert(joined.end(), group.begin(), group.end());
  return joined;
}

inline Lines Twice(const Lines& group) { return Join({group, group}); }

// The whole log of a run with only this section: its framing around entries,
// then the summary, which names the section as failed once it wrote an E: entry.
inline Lines SectionLog(const std::string& section, const Lines& entries) {
  bool failed = std::any_of(entries.begin(), entries.end(),
                            [](const std::string& entry) { return entry.starts_with("E:"); });
  Lines summary = failed ? Lines{"0 OrdPending", "ErrOn " + section} : Lines{"0 OrdComplete", "NoErr "};
  return Join({{"", "I:-1-StartProc " + section}, entries, {"I:-1-EndProc " + section, ""}, summary});
}

}  // namespace tolva::testing
