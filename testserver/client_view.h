#pragma once

// How the client reads the server's answers, written out again for the tests
// so that they check the server against the client's rules rather than
// against the server's own helpers.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::testserver::client_view {

inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool open = false;
  for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(current);
      current.clear();
      open = false;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += text[i];
      open = true;
    }
  }
  if (open) lines.push_back(current);
  return lines;
}

// The value of the first line whose name matches without regard to case; empty
// when no line has the name.
inline std::string Value(std::string_view text, std::string_view name) {
  for (const std::string& line : Lines(text)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < eq; ++i) {
      same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                         std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return line.substr(eq + 1);
  }
  return "";
}

// line1 .. lineN with N from checksum1.
inline std::vector<std::string> DocumentLines(std::string_view text) {
  int count = std::stoi(Value(text, "checksum1"));
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) lines.push_back(Value(text, "line" + std::to_string(n)));
  return lines;
}

inline const std::string* LastNonEmpty(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->empty()) return &*it;
  }
  return nullptr;
}

// The test of an order confirmation: from the position L - 14 of the last
// non-empty line (L its length) to the end of that line without its trailing
// characters of code 32 or less.
inline bool ConfirmationPasses(const std::vector<std::string>& lines, const std::string& check) {
  const std::string* line = LastNonEmpty(lines);
  if (!line) return false;
  long length = static_cast<long>(line->size());
  std::string t = *line;
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.pop_back();
  long start = length - 14 < 1 ? 1 : length - 14;  // counted from 1
  std::string compared = start > static_cast<long>(t.size()) ? "" : t.substr(start - 1);
  return compared == check;
}

// The test of promotions and delivery notes: the last 15 characters of the
// last non-empty line as received.
inline bool DocumentPasses(const std::vector<std::string>& lines, const std::string& check) {
  const std::string* line = LastNonEmpty(lines);
  if (!line) return false;
  std::string compared = line->size() <= 15 ? *line : line->substr(line->size() - 15);
  return compared == check;
}

}  // namespace tolva::testserver::client_view
