#include "app/order_files.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/strings.h"

namespace tolva {

bool MatchesOrderPattern(const std::string& name, const std::string& suffix_letter) {
  std::string ending = "_" + suffix_letter + ".txt";
  return name.size() >= ending.size() && SameText(name.substr(name.size() - ending.size()), ending);
}

bool IsPlainDirectory(const DirEntry& entry) { return entry.is_directory && !entry.hidden && !entry.read_only; }

bool HasOrderFiles(Env* env, const std::string& dir, const std::string& suffix_letter) {
  std::vector<DirEntry> entries;
  try {
    entries = env->ListDirectory(dir);
  } catch (const EInOutError&) {
    // No order run for a look that cannot see: the whole runs of the watch
    // still come, and each tells why the directory cannot be used (ErrDir).
    return false;
  }
  return std::any_of(entries.begin(), entries.end(), [&](const DirEntry& e) {
    return MatchesOrderPattern(e.name, suffix_letter) && !IsPlainDirectory(e);
  });
}

}  // namespace tolva
