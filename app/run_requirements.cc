/*
 * Picks directories from the settings by what a run does, and has the Env check them for writing.
 */
#include "app/run_requirements.h"

namespace tolva {

std::vector<DirectoryNeed> DirectoryNeeds(const Settings& settings, bool uploads, bool downloads) {
  // With neither uploads nor downloads this stays empty.
  std::vector<DirectoryNeed> needs;
  if (uploads) {
    needs.push_back({"upload directory", settings.upload_dir});
    needs.push_back({"archive directory", settings.move_dir});
  }
  if (downloads) needs.push_back({"download directory", settings.download_dir});
  return needs;
}

int CheckNeed(Env* env, const DirectoryNeed& need) { return env->CheckDirectory(need.dir, true); }

}  // namespace tolva
