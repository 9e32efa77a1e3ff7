#include "platform/string_list.h"

#include "platform/strings.h"

namespace tolva {

void TStringList::SetText(std::string_view text) {
  lines_ = SplitLines(text);
  indexed_ = false;
}

void TStringList::Add(std::string line) {
  lines_.push_back(std::move(line));
  indexed_ = false;
}

void TStringList::Clear() {
  lines_.clear();
  indexed_ = false;
}

void TStringList::BuildIndex() const {
  first_line_of_name_.clear();
  first_line_of_name_.reserve(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) {
    size_t eq = lines_[i].find('=');
    if (eq == std::string::npos) continue;
    first_line_of_name_.try_emplace(LowerCase(std::string_view(lines_[i]).substr(0, eq)), i);
  }
  indexed_ = true;
}

std::string TStringList::Values(std::string_view name) const {
  if (!indexed_) BuildIndex();
  auto it = first_line_of_name_.find(LowerCase(name));
  if (it == first_line_of_name_.end()) return {};
  const std::string& line = lines_[it->second];
  return line.substr(line.find('=') + 1);
}

}  // namespace tolva
