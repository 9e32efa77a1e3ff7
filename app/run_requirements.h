#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "settings/settings.h"

namespace tolva {

// A working directory a run needs to search, list and add files to.
struct DirectoryNeed {
  const char* what;  // "upload directory", "archive directory", "download directory"
  std::string dir;
};

// The working directories a run needs, in the order it checks them. A run
// that uploads must be able to move an order from the upload directory into
// the archive once the server has it; one that downloads saves every
// document, an uploaded order's confirmation too, into the download
// directory. --check asks what a run that does both needs, the most any run
// needs.
std::vector<DirectoryNeed> DirectoryNeeds(const Settings& settings, bool uploads, bool downloads);

// 0 when the system grants the need; else the errno that says why not.
int CheckNeed(Env* env, const DirectoryNeed& need);

}  // namespace tolva
