/*
 * Takes the upload directory's lock by trying to create the lock file, and while another client
 * holds it tries again at short intervals until time runs out or a stop is requested.
 */
#include "orders/upload_dir_lock.h"

#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

constexpr double kRetrySeconds = 0.25;

}  // namespace

std::unique_ptr<UploadDirLock> UploadDirLock::Take(Env* env, const std::string& dir, double wait_seconds) {
  const std::string path = dir + kName;
  const double until = env->MonotonicSeconds() + wait_seconds;
  for (;;) {
    try {
      std::unique_ptr<WritableFile> file = env->CreateRemovableLock(path);
      // For an administrator who looks: the lock itself is what counts.
      try {
        file->Append(std::to_string(env->ProcessId()) + "\n");
      } catch (const EWriteError&) {
      }
      return std::unique_ptr<UploadDirLock>(new UploadDirLock(std::move(file)));
    } catch (const EFileBusy&) {
      // Looked at only after a failed try, so a wait of 0 still makes one attempt, and a stop
      // request does not prevent taking a free lock.
      if (env->StopRequested() || env->MonotonicSeconds() >= until) {
        throw EFileBusy("Another client takes the orders of the upload directory \"" + PathText(dir) +
                        "\": it holds the lock file \"" + PathText(path) + "\", with its process number in it.");
      }
    }
    env->Sleep(kRetrySeconds);
  }
}

}  // namespace tolva
