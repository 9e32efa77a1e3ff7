/*
 * Takes a file's bytes only from a read during which the file stood still, repeating the read
 * after a short wait otherwise, then checks the encoding and decodes.
 */
#include "platform/text_file.h"

#include <memory>
#include <optional>

#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

// The bytes of one read that saw no change, or nothing.
std::optional<std::string> ReadUnchanged(Env* env, const std::string& path) {
  std::unique_ptr<HeldFile> file = env->OpenHeld(path, ShareMode::kShared);
  const FileState before = file->State();
  std::string content = file->ReadAll();
  const FileState after = file->State();
  // The size is compared as well, so that a read that returned fewer or more bytes than the file
  // holds is not taken even when both states agree.
  if (before != after || static_cast<int64_t>(content.size()) != after.size) return std::nullopt;
  return content;
}

std::string ReadWhole(Env* env, const std::string& path) {
  for (int read = 1;; ++read) {
    if (std::optional<std::string> content = ReadUnchanged(env, path)) return *content;
    // Leaves before the wait, so none follows the last read. Five reads wait 0.05, 0.1, 0.15 and
    // 0.2 seconds, half a second in all.
    if (read == kTextFileReads) break;
    // An editor saving in steps is done within moments.
    env->Sleep(0.05 * read);
  }
  throw EFOpenError(FileFailure{FileAction::kOpen, path, "", 0,
                                "It changed each of the " + std::to_string(kTextFileReads) +
                                    " times it was read; try again once it is saved."});
}

}  // namespace

std::string ReadTextFile(Env* env, const std::string& path) {
  const std::string content = ReadWhole(env, path);
  // Asked first, since decoding would quietly put U+FFFD for broken units.
  const std::string problem = TextFileProblem(content);
  if (!problem.empty()) throw EFileUnusable(FileFailure{FileAction::kOpen, path, "", 0, problem});
  return DecodeTextFile(content);
}

}  // namespace tolva
