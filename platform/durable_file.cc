#include "platform/durable_file.h"

#include "platform/errors.h"

namespace tolva {

namespace {

// More same-named files than this in one directory means something is wrong.
constexpr int kMaxNameSuffix = 10000;

std::string TemporaryNameFor(const std::string& name) { return "." + name + ".part"; }

// name with "_n" before its extension (the text from its last dot).
std::string NumberedName(const std::string& name, int n) {
  if (n == 1) return name;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) dot = name.size();
  return name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
}

// Writes and syncs the temporary file; raises with the final path in the
// message, since that is the file the reader knows.
std::string WriteTemporary(Env* env, const std::string& dir, const std::string& name,
                           std::string_view content) {
  std::string temporary = dir + TemporaryNameFor(name);
  std::unique_ptr<WritableFile> file;
  try {
    file = env->CreateFile(temporary);
  } catch (const EFCreateError& e) {
    std::string message = e.what();
    size_t at = message.find(temporary);
    if (at != std::string::npos) message.replace(at, temporary.size(), dir + name);
    throw EFCreateError(message);
  }
  try {
    file->Append(content);
    file->Sync();
    file->Close();
  } catch (...) {
    file.reset();
    try {
      env->DeleteFile(temporary);
    } catch (const std::exception&) {
    }
    throw;
  }
  return temporary;
}

template <class Publish>
auto PublishOrRemove(Env* env, const std::string& temporary, Publish publish) {
  try {
    return publish();
  } catch (...) {
    try {
      env->DeleteFile(temporary);
    } catch (const std::exception&) {
    }
    throw;
  }
}

}  // namespace

void WriteWholeFile(Env* env, const std::string& dir, const std::string& name,
                    std::string_view content) {
  std::string temporary = WriteTemporary(env, dir, name, content);
  PublishOrRemove(env, temporary, [&] {
    env->RenameFile(temporary, dir + name);
    env->SyncDirectory(dir);
    return 0;
  });
}

std::string WriteNewFile(Env* env, const std::string& dir, const std::string& name,
                         std::string_view content) {
  std::string temporary = WriteTemporary(env, dir, name, content);
  return PublishOrRemove(env, temporary, [&] {
    std::string used = RenameToFreeName(env, temporary, dir, name);
    env->SyncDirectory(dir);
    return used;
  });
}

std::string RenameToFreeName(Env* env, const std::string& from, const std::string& dir,
                             const std::string& name) {
  for (int n = 1; n <= kMaxNameSuffix; ++n) {
    std::string candidate = NumberedName(name, n);
    if (env->RenameFileNoReplace(from, dir + candidate)) return candidate;
  }
  throw EInOutError("No free name for \"" + dir + name + "\"");
}

}  // namespace tolva
