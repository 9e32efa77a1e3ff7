#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace tolva {

// Temporary files are created exclusively, never through a link, under a name
// no other process can guess: "." + "tolva-" + 16 hex digits + ".tmp", in the
// directory of the file they become. The name never ends in ".txt", so no run
// takes a temporary file for an order or a document.
bool IsTemporaryName(const std::string& name);
// A fresh name of that form, for a file made elsewhere in that way.
std::string TemporaryName(Env* env);

// The n-th name of the free names WriteNewFile and RenameToFreeName try:
// name itself for 1, else name with separator and n before its extension
// (the text from its last dot).
std::string NumberedName(const std::string& name, int n, char separator);

// Removes the temporary files that a run killed while writing left in dir.
// Only one run works at a time, so every such file is stale; entries that
// cannot be removed are left as they are.
void RemoveStaleTemporaries(Env* env, const std::string& dir);

// Writes content to dir + name so that the name only ever shows a complete
// file: the bytes go to a temporary file in the same directory, are synced,
// and are renamed over name, replacing an existing file (or a link planted
// there, which is replaced, never written through). On failure the temporary
// file is removed and the failure raised; name is then untouched. access
// says who else may open the file (a file of the client's own state is
// closed to the group's writes, or to the group altogether).
void WriteWholeFile(Env* env, const std::string& dir, const std::string& name, std::string_view content,
                    FileAccess access = FileAccess::kShared);

// The content of a file about to be written: appends it to the file.
using ContentWriter = std::function<void(WritableFile&)>;

// As above, with the content that write appends.
void WriteWholeFile(Env* env, const std::string& dir, const std::string& name, const ContentWriter& write,
                    FileAccess access = FileAccess::kShared);

// As WriteWholeFile, but never replaces anything: when name is taken, the file
// gets the first free name made by adding "_2", "_3", ... before the extension.
// Where the file system has neither a no-replace rename nor hard links, the
// temporary file is renamed to a name just found free: only one run works at a
// time and nothing else writes where it does. Returns the name used.
std::string WriteNewFile(Env* env, const std::string& dir, const std::string& name,
                         std::string_view content);

// Renames from to dir + name, or to the first free name as WriteNewFile picks
// it; never replaces a file. Where the file system has no no-replace rename,
// a hard link and the removal of from do it; where links are refused too, or
// dir is on another file system, a copy as WriteNewFile writes it and the
// removal of from. separator comes before the number of a further name
// ("_2", or "-2" with '-'). Returns the name used.
std::string RenameToFreeName(Env* env, const std::string& from, const std::string& dir,
                             const std::string& name, char separator = '_');

struct MovedFile {
  std::string used_name;
  // Empty when both directories were synced after the move; else why one
  // was not. The file is moved either way, but a crash may yet undo that.
  std::string sync_failure;
};

// Moves the file from, which the caller holds as held and has read as content,
// into dir under name or the first free name, so that it leaves its directory
// only once it is complete and on disk under the new name. Within one file
// system the file is synced (unless on_disk says it is already) and renamed
// (never replacing), then both directories are synced; on another file
// system, or one without a no-replace rename, a copy is written as
// WriteNewFile writes it, dir is synced, and only then from is deleted. A
// failure before from has left raises, and a copy already named is removed
// again; a failed sync after that is told in sync_failure. When held was a
// lease that another process's open broke meanwhile, from stays where it is
// and EInOutError says so. Without sync_renamed a rename within one file
// system syncs neither directory: the caller syncs them later, once for
// many moves, and keeps a record of the move until then.
MovedFile MoveHeldToFreeName(Env* env, HeldFile& held, std::string_view content, const std::string& from,
                             const std::string& dir, const std::string& name, bool on_disk,
                             bool sync_renamed = true);

}  // namespace tolva
