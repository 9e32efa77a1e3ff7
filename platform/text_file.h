#pragma once

#include <string>

#include "platform/env.h"

namespace tolva {

// How often a file that changes while it is read is read again before the
// read gives up.
inline constexpr int kTextFileReads = 5;

// A settings file or the catalogue, whole and decoded (DecodeTextFile). Read
// shared with every other program, so that a viewer, an editor or a backup
// that holds it open stops nothing; a file whose size or time stamps change
// while it is read is read again, up to kTextFileReads times. Raises
// EFOpenError naming the file (as OpenHeld does; EFileUnusable for content
// in an encoding it cannot take, TextFileProblem saying which).
std::string ReadTextFile(Env* env, const std::string& path);

}  // namespace tolva
