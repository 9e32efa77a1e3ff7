#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolva {

// An ordered list of text lines with the name=value lookup that settings files
// and server answers share: the first line that holds "=" and whose text before
// its first "=" equals the name (ignoring case) yields the rest of that line.
class TStringList {
 public:
  TStringList() = default;
  explicit TStringList(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  // Replaces the lines by those of text (see SplitLines).
  void SetText(std::string_view text);
  void Add(std::string line);
  void Clear();

  size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](size_t index) const { return lines_[index]; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // The value of the first line named name; empty when no line carries it.
  std::string Values(std::string_view name) const;

 private:
  void BuildIndex() const;

  std::vector<std::string> lines_;
  // First line of each lower-cased name, built once per content so that a
  // document of many lines is looked up in linear total time.
  mutable std::unordered_map<std::string, size_t> first_line_of_name_;
  mutable bool indexed_ = false;
};

}  // namespace tolva
