#include "platform/durable_file.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "platform/errors.h"

namespace tolva {

namespace {

// More same-named files than this in one directory means something is wrong.
constexpr int kMaxNameSuffix = 10000;
// Taken temporary names mean someone plants files; give up after a few.
constexpr int kMaxTemporaryTries = 16;

constexpr std::string_view kTemporaryPrefix = ".tolva-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryDigits = 16;

std::string TemporaryName(Env* env) {
  char digits[kTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(env->UnpredictableNumber()));
  return std::string(kTemporaryPrefix) + digits + std::string(kTemporarySuffix);
}

// name with "_n" before its extension (the text from its last dot).
std::string NumberedName(const std::string& name, int n) {
  if (n == 1) return name;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) dot = name.size();
  return name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
}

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

// Writes content to the new file path and syncs it; false when path is taken.
// A file left half written is removed.
bool WriteExclusive(Env* env, const std::string& path, std::string_view content) {
  std::unique_ptr<WritableFile> file = env->CreateNewFile(path);
  if (!file) return false;
  RemovingOnFailure(env, path, [&] {
    file->Append(content);
    file->Sync();
    file->Close();
    return 0;
  });
  return true;
}

// Writes and syncs a temporary file in dir; raises with the final path in the
// message, since that is the file the reader knows.
std::string WriteTemporary(Env* env, const std::string& dir, const std::string& name,
                           std::string_view content) {
  for (int attempt = 0; attempt < kMaxTemporaryTries; ++attempt) {
    std::string temporary = dir + TemporaryName(env);
    try {
      if (WriteExclusive(env, temporary, content)) return temporary;
    } catch (const EFCreateError& e) {
      std::string message = e.what();
      size_t at = message.find(temporary);
      if (at != std::string::npos) message.replace(at, temporary.size(), dir + name);
      throw EFCreateError(message);
    }
  }
  throw EFCreateError("Cannot create file \"" + dir + name + "\". Every temporary name tried was taken.");
}

// A failed rename of a new file is told as a failure to create it under the
// name the reader knows: "Cannot create file "to". reason".
template <class Step>
auto NamingTheNewFile(const std::string& from, const std::string& to, Step step) {
  try {
    return step();
  } catch (const EInOutError& e) {
    const std::string prefix = "Cannot rename file \"" + from + "\" to \"" + to + "\"";
    std::string message = e.what();
    if (message.rfind(prefix, 0) != 0) throw;
    throw EInOutError("Cannot create file \"" + to + "\"" + message.substr(prefix.size()));
  }
}

// Copies from to the new file to, synced, then deletes from; false when to is taken.
bool CopyThenDelete(Env* env, const std::string& from, const std::string& to) {
  std::string content = env->OpenHeld(from, ShareMode::kDenyWrite, Links::kRefuse)->ReadAll();
  if (!WriteExclusive(env, to, content)) return false;
  RemovingOnFailure(env, to, [&] {
    env->DeleteFile(from);
    return 0;
  });
  return true;
}

// Gives from the name to unless an entry has it; false when one does.
bool RenameNoReplace(Env* env, const std::string& from, const std::string& to) {
  NewName renamed = NamingTheNewFile(from, to, [&] { return env->RenameFileNoReplace(from, to); });
  if (renamed == NewName::kMade) return true;
  if (renamed == NewName::kTaken) return false;
  // A hard link never replaces either; from must then go, or the file would
  // keep both names.
  NewName linked = env->LinkFile(from, to);
  if (linked == NewName::kMade) {
    RemovingOnFailure(env, to, [&] {
      env->DeleteFile(from);
      return 0;
    });
    return true;
  }
  if (linked == NewName::kTaken) return false;
  return CopyThenDelete(env, from, to);
}

template <class Place>
std::string FirstFreeName(const std::string& dir, const std::string& name, Place place) {
  for (int n = 1; n <= kMaxNameSuffix; ++n) {
    std::string candidate = NumberedName(name, n);
    if (place(dir + candidate)) return candidate;
  }
  throw EInOutError("No free name for \"" + dir + name + "\"");
}

}  // namespace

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
  for (const DirEntry& entry : env->ListDirectory(dir)) {
    if (!entry.is_directory && IsTemporaryName(entry.name)) DeleteQuietly(env, dir + entry.name);
  }
}

void WriteWholeFile(Env* env, const std::string& dir, const std::string& name,
                    std::string_view content) {
  std::string temporary = WriteTemporary(env, dir, name, content);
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
  std::string temporary = WriteTemporary(env, dir, name, content);
  return RemovingOnFailure(env, temporary, [&] {
    std::string used = RenameToFreeName(env, temporary, dir, name);
    env->SyncDirectory(dir);
    return used;
  });
}

std::string RenameToFreeName(Env* env, const std::string& from, const std::string& dir,
                             const std::string& name) {
  return FirstFreeName(dir, name, [&](const std::string& to) { return RenameNoReplace(env, from, to); });
}

std::string MoveHeldToFreeName(Env* env, HeldFile& held, std::string_view content, const std::string& from,
                               const std::string& dir, const std::string& name, bool on_disk) {
  const bool leased = held.Leased();
  // SIGIO is ignored, so only the lease's state tells of another open.
  auto require_held = [&] {
    if (leased && !held.Leased())
      throw EInOutError("Another process opened the file \"" + from + "\" while it was being moved; it stays in place.");
  };
  if (!on_disk) held.Sync();
  require_held();
  NewName renamed = NewName::kTaken;
  std::string used = FirstFreeName(dir, name, [&](const std::string& to) {
    renamed = NamingTheNewFile(from, to, [&] { return env->RenameFileNoReplace(from, to); });
    return renamed != NewName::kTaken;
  });
  if (renamed == NewName::kMade) {
    env->SyncDirectory(dir);
  } else {
    // Not renamed: the copy finds its own free name.
    used = WriteNewFile(env, dir, name, content);
    require_held();
    env->DeleteFile(from);
  }
  try {
    env->SyncDirectory(ExtractFilePath(from));
  } catch (const std::exception&) {
    // The order is archived and gone; at worst a crash brings it back, and
    // an order that may be sent twice is better than a run reported as failed.
  }
  return used;
}

}  // namespace tolva
