#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace tolva {

// Writes content to dir + name so that the name only ever shows a complete
// file: the bytes go to a temporary name in the same directory (one that does
// not end in ".txt"), are synced, and are renamed over name, replacing an
// existing file. On failure the temporary file is removed and the failure
// raised; name is then untouched.
void WriteWholeFile(Env* env, const std::string& dir, const std::string& name,
                    std::string_view content);

// As WriteWholeFile, but never replaces anything: when name is taken, the file
// gets the first free name made by adding "_2", "_3", ... before the extension.
// Returns the name used.
std::string WriteNewFile(Env* env, const std::string& dir, const std::string& name,
                         std::string_view content);

// Renames from to dir + name, or to the first free name as WriteNewFile picks
// it; never replaces a file. Returns the name used.
std::string RenameToFreeName(Env* env, const std::string& from, const std::string& dir,
                             const std::string& name);

}  // namespace tolva
