#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace tolva {

// Temporary files are created exclusively, never through a link, under a name
// no other process can guess: "." + "tolva-" + 16 hex digits + ".tmp", in the
// directory of the file they become. The name never ends in ".txt", so no run
// takes a temporary file for an order or a document.
bool IsTemporaryName(const std::string& name);

// Removes the temporary files that a run killed while writing left in dir.
// Only one run works at a time, so every such file is stale; entries that
// cannot be removed are left as they are.
void RemoveStaleTemporaries(Env* env, const std::string& dir);

// Writes content to dir + name so that the name only ever shows a complete
// file: the bytes go to a temporary file in the same directory, are synced,
// and are renamed over name, replacing an existing file (or a link planted
// there, which is replaced, never written through). On failure the temporary
// file is removed and the failure raised; name is then untouched.
void WriteWholeFile(Env* env, const std::string& dir, const std::string& name,
                    std::string_view content);

// As WriteWholeFile, but never replaces anything: when name is taken, the file
// gets the first free name made by adding "_2", "_3", ... before the extension.
// Returns the name used.
std::string WriteNewFile(Env* env, const std::string& dir, const std::string& name,
                         std::string_view content);

// Renames from to dir + name, or to the first free name as WriteNewFile picks
// it; never replaces a file. Where the file system has no no-replace rename,
// a hard link and the removal of from do it; where links are refused too, an
// exclusive copy that is synced before from is removed. Returns the name used.
std::string RenameToFreeName(Env* env, const std::string& from, const std::string& dir,
                             const std::string& name);

// Moves the file from, which the caller holds as held and has read as content,
// into dir under name or the first free name, so that it leaves its directory
// only once it is complete and on disk under the new name. Within one file
// system the file is synced (unless on_disk says it is already) and renamed
// (never replacing), then both
// directories are synced; on another file system, or one without a no-replace
// rename, a synced copy is written and from is deleted. When held was a lease
// that another process's open broke meanwhile, from stays where it is and
// EInOutError says so. Returns the name used.
std::string MoveHeldToFreeName(Env* env, HeldFile& held, std::string_view content, const std::string& from,
                               const std::string& dir, const std::string& name, bool on_disk);

}  // namespace tolva
