#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace tolva {

// The upload directory's own lock, so that one client at a time takes its
// orders, also where two installations (each with its own log, run lock and
// journal) are given the same directory: an exclusive lock on the file
// ".tolva-upload.lock" in it (no order name), created 0600 and never through
// a link, as the run lock is, and removed as it is let go. The holder writes
// its process number into it.
// It holds wherever the file system passes the lock on to every client (local
// file systems, NFS with its lock service, SMB with byte-range locks).
class UploadDirLock {
 public:
  static constexpr char kName[] = ".tolva-upload.lock";
  static constexpr double kWaitSeconds = 10;

  // Takes the lock of dir (ending in a delimiter), waiting up to
  // wait_seconds on the monotonic clock while another client holds it; a
  // stop request ends the wait. EFileBusy naming the directory when it is
  // still held; EFCreateError when the lock file cannot be made or opened.
  static std::unique_ptr<UploadDirLock> Take(Env* env, const std::string& dir, double wait_seconds);

 private:
  explicit UploadDirLock(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}
  std::unique_ptr<WritableFile> file_;
};

}  // namespace tolva
