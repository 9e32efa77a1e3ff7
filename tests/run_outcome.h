#pragma once

// Reading what a run of the built client left behind, in a form that tests
// can compare whole: the log without the moments of writing, and the
// directories with the time stamps of archived and renamed names masked.

#include <algorithm>
#include <map>
#include <string>

#include "platform/text_encoding.h"
#include "tests/temp_dir.h"

namespace tolva::testing {

// True when text holds "_yyyy-mm-dd_hh-nn-ss" at pos.
inline bool IsStampAt(const std::string& text, size_t pos) {
  static constexpr char kShape[] = "_dddd-dd-dd_dd-dd-dd";
  if (pos + sizeof kShape - 1 > text.size()) return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    char c = text[pos + i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

// Every "_yyyy-mm-dd_hh-nn-ss" of a time-stamped file name becomes "_<stamp>".
inline std::string MaskStamps(const std::string& text) {
  constexpr size_t kStampLength = 20;
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    if (IsStampAt(text, pos)) {
      out += "_<stamp>";
      pos += kStampLength;
    } else {
      out += text[pos++];
    }
  }
  return out;
}

// True when name is base, "_", a time stamp, possibly "_2", "_3" ... (when
// that name was taken), and ".txt": the name an order file is archived under.
inline bool IsStampedName(const std::string& name, const std::string& base) {
  constexpr size_t kStampLength = 20;
  if (name.compare(0, base.size(), base) != 0 || !IsStampAt(name, base.size())) return false;
  std::string rest = name.substr(base.size() + kStampLength);
  if (rest == ".txt") return true;
  if (rest.size() < 6 || rest[0] != '_') return false;
  size_t end = rest.find_first_not_of("0123456789", 1);
  return end != std::string::npos && end > 1 && rest.substr(end) == ".txt";
}

// The log with "\n" for each CR LF, the date and time between the brackets of
// each "I:" and "E:" entry cut out, and time stamps masked. A line that does
// not end in CR LF is marked, so that it cannot compare equal.
inline std::string LogWithoutTimes(const std::string& log) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    bool terminated = end != std::string::npos;
    std::string line = log.substr(start, terminated ? end - start : std::string::npos);
    if (line.rfind("I:-", 0) == 0 || line.rfind("E:-", 0) == 0) {
      size_t open = line.find("-[", 3);
      size_t close = open == std::string::npos ? open : line.find(']', open);
      if (close != std::string::npos) line.erase(open + 2, close - open - 2);
    }
    if (line.find_first_of("\r\n") != std::string::npos) line += " <lone CR or LF>";
    out += line + (terminated ? "\n" : " <no CR LF>\n");
    start = terminated ? end + 2 : log.size();
  }
  return MaskStamps(out);
}

// A directory's entries (hidden ones included) with their bytes, names with
// their time stamps masked; a subdirectory shows as kDirectoryEntry.
using DirectoryView = std::map<std::string, std::string>;
inline DirectoryView ViewDirectory(const std::string& dir) {
  DirectoryView view;
  for (auto& [name, content] : FileContents(dir)) view[MaskStamps(name)] = content;
  return view;
}

// Replaces each "<dir>" in text by dir: "<dir>" and the rest of its path (up
// to a blank, a quote or a line end) as the client shows a path (PathText).
inline std::string WithDir(std::string text, const std::string& dir) {
  for (size_t at = text.find("<dir>"); at != std::string::npos;) {
    const size_t end = std::min(text.find_first_of(" \"\r\n", at), text.size());
    const std::string shown = PathText(dir + text.substr(at + 5, end - at - 5));
    text.replace(at, end - at, shown);
    at = text.find("<dir>", at + shown.size());
  }
  return text;
}

}  // namespace tolva::testing
