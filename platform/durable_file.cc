#include "platform/durable_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

// More same-named files than this in one directory means something is wrong.
constexpr int kMaxNameSuffix = 10000;
// Taken temporary names mean someone plants files; give up after a few.
constexpr int kMaxTemporaryTries = 16;

constexpr std::string_view kTemporaryPrefix = ".tolva-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryDigits = 16;


void DeleteQuietly(Env* env, const std::string& path) {
  try {
    env->DeleteFile(path);
  } catch (const std::exception&) {
  }
}

// Runs step; on failure removes path, which the caller created, and raises.
template <class Step>
auto RemovingOnFailure(Env* env, const std::string& path, Step step) {
  try {
    return step();
  } catch (...) {
    DeleteQuietly(env, path);
    throw;
  }
}

// The content of a file held whole.
ContentWriter Appending(std::string_view content) {
  return [content](WritableFile& file) { file.Append(content); };
}

// Writes the content to the new file path and syncs it; false when path is
// taken. A file left half written is removed.
bool WriteExclusive(Env* env, const std::string& path, const ContentWriter& write, FileAccess access) {
  std::unique_ptr<WritableFile> file = env->CreateNewFile(path, access);
  if (!file) return false;
  RemovingOnFailure(env, path, [&] {
    write(*file);
    file->Sync();
    file->Close();
    return 0;
  });
  return true;
}

// Writes and syncs a temporary file in dir; a failure to create it names the
// final path, since that is the file the reader knows.
std::string WriteTemporary(Env* env, const std::string& dir, const std::string& name, const ContentWriter& write,
                           FileAccess access = FileAccess::kShared) {
  for (int attempt = 0; attempt < kMaxTemporaryTries; ++attempt) {
    std::string temporary = dir + TemporaryName(env);
    try {
      if (WriteExclusive(env, temporary, write, access)) return temporary;
    } catch (const EFCreateError& e) {
      if (e.failure().path != temporary) throw;
      FileFailure failure = e.failure();
      failure.path = dir + name;
      throw EFCreateError(failure);
    }
  }
  throw EFCreateError(FileFailure{FileAction::kCreate, dir + name, "", EEXIST, "Every temporary name tried was taken."});
}

// A failed rename of a new file is told as a failure to create it under the
// name the reader knows: "Cannot create file "to". reason".
template <class Step>
auto NamingTheNewFile(const std::string& from, const std::string& to, Step step) {
  try {
    return step();
  } catch (const EInOutError& e) {
    const FileFailure& failure = e.failure();
    if (failure.action != FileAction::kRename || failure.path != from || failure.to != to) throw;
    throw EInOutError(FileFailure{FileAction::kCreate, to, "", failure.error_number, failure.reason});
  }
}

// Gives from the name to without replacing an entry: by a no-replace rename,
// or by a hard link and the removal of from. kUnsupported or kOtherFileSystem
// when neither can be done here.
NewName RenameOrLink(Env* env, const std::string& from, const std::string& to) {
  NewName renamed = NamingTheNewFile(from, to, [&] { return env->RenameFileNoReplace(from, to); });
  if (renamed == NewName::kMade || renamed == NewName::kTaken) return renamed;
  NewName linked = env->LinkFile(from, to);
  // from must go, or the file would keep both names.
  if (linked == NewName::kMade) {
    RemovingOnFailure(env, to, [&] {
      env->DeleteFile(from);
      return 0;
    });
  }
  return linked;
}

// True when a file, a directory or a link to one has the name, or the name
// cannot be looked at. A link to nothing is not seen and may be replaced;
// nothing is lost with it.
bool NameTaken(Env* env, const std::string& path) {
  return env->FileExists(path) || env->CheckDirectory(path, false) != ENOENT;
}

template <class Place>
std::string FirstFreeName(const std::string& dir, const std::string& name, Place place, char separator = '_') {
  for (int n = 1; n <= kMaxNameSuffix; ++n) {
    std::string candidate = NumberedName(name, n, separator);
    if (place(dir + candidate)) return candidate;
  }
  throw EInOutError("No free name for \"" + PathText(dir + name) + "\"");
}

// Gives the complete, synced temporary file in dir name or the first free
// name, never replacing an entry. Returns the name used.
std::string NameTemporary(Env* env, const std::string& temporary, const std::string& dir, const std::string& name,
                          char separator = '_') {
  bool plain_rename = false;
  return FirstFreeName(dir, name, [&](const std::string& to) {
    if (!plain_rename) {
      NewName named = RenameOrLink(env, temporary, to);
      if (named == NewName::kMade) return true;
      if (named == NewName::kTaken) return false;
      plain_rename = true;
    }
    // Neither a no-replace rename nor a link here. Only one run works at a
    // time, nothing else writes the archive, and nothing but a run gives the
    // time-stamped names a run picks, so a name found free stays free until
    // the rename.
    if (NameTaken(env, to)) return false;
    NamingTheNewFile(temporary, to, [&] {
      env->RenameFile(temporary, to);
      return 0;
    });
    return true;
  }, separator);
}

// Copies content to dir under name or the first free name, then runs release
// (which removes the original). The name only ever shows the complete copy:
// it is written to a temporary file, synced and then named. release runs once
// the name is on disk; when it fails, the copy is removed again, so the
// original stays the only one.
template <class Release>
std::string CopyToFreeName(Env* env, const std::string& dir, const std::string& name, std::string_view content,
                           Release release, char separator = '_') {
  std::string temporary = WriteTemporary(env, dir, name, Appending(content));
  std::string used =
      RemovingOnFailure(env, temporary, [&] { return NameTemporary(env, temporary, dir, name, separator); });
  RemovingOnFailure(env, dir + used, [&] {
    env->SyncDirectory(dir);
    release();
    return 0;
  });
  return used;
}

// Syncs dir; a failure is added to failures rather than raised.
void SyncNoting(Env* env, const std::string& dir, std::string& failures) {
  try {
    env->SyncDirectory(dir);
  } catch (const std::exception& e) {
    if (!failures.empty()) failures += " ";
    failures += e.what();
  }
}

}  // namespace

std::string NumberedName(const std::string& name, int n, char separator) {
  if (n == 1) return name;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) dot = name.size();
  return name.substr(0, dot) + separator + std::to_string(n) + name.substr(dot);
}

std::string TemporaryName(Env* env) {
  char digits[kTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(env->UnpredictableNumber()));
  return std::string(kTemporaryPrefix) + digits + std::string(kTemporarySuffix);
}

bool IsTemporaryName(const std::string& name) {
  const size_t length = kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size();
  if (name.size() != length || !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
    return false;
  for (size_t i = kTemporaryPrefix.size(); i < kTemporaryPrefix.size() + kTemporaryDigits; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

void RemoveStaleTemporaries(Env* env, const std::string& dir) {
  std::vector<DirEntry> entries;
  try {
    entries = env->ListDirectory(dir);
  } catch (const EInOutError&) {
    // A sweep is a courtesy: the writes into dir tell why it cannot be used.
    return;
  }
  for (const DirEntry& entry : entries) {
    if (!entry.is_directory && IsTemporaryName(entry.name)) DeleteQuietly(env, dir + entry.name);
  }
}

void WriteWholeFile(Env* env, const std::string& dir, const std::string& name, std::string_view content,
                    FileAccess access) {
  WriteWholeFile(env, dir, name, Appending(content), access);
}

void WriteWholeFile(Env* env, const std::string& dir, const std::string& name, const ContentWriter& write,
                    FileAccess access) {
  std::string temporary = WriteTemporary(env, dir, name, write, access);
  RemovingOnFailure(env, temporary, [&] {
    NamingTheNewFile(temporary, dir + name, [&] {
      env->RenameFile(temporary, dir + name);
      return 0;
    });
    env->SyncDirectory(dir);
    return 0;
  });
}

std::string WriteNewFile(Env* env, const std::string& dir, const std::string& name,
                         std::string_view content) {
  std::string temporary = WriteTemporary(env, dir, name, Appending(content));
  return RemovingOnFailure(env, temporary, [&] {
    std::string used = NameTemporary(env, temporary, dir, name);
    env->SyncDirectory(dir);
    return used;
  });
}

std::string RenameToFreeName(Env* env, const std::string& from, const std::string& dir,
                             const std::string& name, char separator) {
  NewName renamed = NewName::kTaken;
  std::string used = FirstFreeName(dir, name, [&](const std::string& to) {
    renamed = RenameOrLink(env, from, to);
    return renamed != NewName::kTaken;
  }, separator);
  if (renamed == NewName::kMade) return used;
  // Not renamed: the copy finds its own free name.
  std::string content = env->OpenHeld(from, ShareMode::kDenyWrite, Links::kRefuse)->ReadAll();
  return CopyToFreeName(env, dir, name, content, [&] { env->DeleteFile(from); }, separator);
}

MovedFile MoveHeldToFreeName(Env* env, HeldFile& held, std::string_view content, const std::string& from,
                             const std::string& dir, const std::string& name, bool on_disk, bool sync_renamed) {
  const bool leased = held.Leased();
  // SIGIO is ignored, so only the lease's state tells of another open.
  auto require_held = [&] {
    if (leased && !held.Leased()) {
      throw EInOutError("Another process opened the file \"" + PathText(from) +
                        "\" while it was being moved; it stays in place.");
    }
  };
  if (!on_disk) held.Sync();
  require_held();
  NewName renamed = NewName::kTaken;
  MovedFile moved;
  moved.used_name = FirstFreeName(dir, name, [&](const std::string& to) {
    renamed = NamingTheNewFile(from, to, [&] { return env->RenameFileNoReplace(from, to); });
    return renamed != NewName::kTaken;
  });
  if (renamed == NewName::kMade) {
    // The file has left its directory; a failed sync cannot undo that. The
    // caller that syncs both directories later (once for many moves) says so.
    if (!sync_renamed) return moved;
    SyncNoting(env, dir, moved.sync_failure);
  } else {
    // Not renamed: the copy finds its own free name, and from goes only once
    // the copy is on disk.
    moved.used_name = CopyToFreeName(env, dir, name, content, [&] {
      require_held();
      env->DeleteFile(from);
    });
  }
  SyncNoting(env, ExtractFilePath(from), moved.sync_failure);
  return moved;
}

}  // namespace tolva
