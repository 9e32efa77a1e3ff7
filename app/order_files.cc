#include "app/order_files.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/strings.h"

namespace tolva {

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
