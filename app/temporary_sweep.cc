#include "app/temporary_sweep.h"

#include <memory>

#include "platform/durable_file.h"
#include "platform/strings.h"

namespace tolva {

double TemporarySweep::LastSweep() {
  try {
    std::string text = env_->OpenHeld(record_, ShareMode::kDenyWrite, Links::kRefuse)->ReadAll();
    if (text.empty() || text.back() != '\n') return -1;
    text.pop_back();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15) return -1;
    return static_cast<double>(std::stoll(text));
  } catch (const std::exception&) {
    return -1;
  }
}

void TemporarySweep::Start(const std::vector<std::string>& dirs) {
  const double now = env_->WallClockSeconds();
  swept_at_ = LastSweep();
  // A clock set back makes the record's time later than now: sweep.
  if (swept_at_ < 0 || now < swept_at_ || now - swept_at_ >= kMostSecondsBetweenSweeps) {
    for (const std::string& dir : dirs) RemoveStaleTemporaries(env_, dir);
    swept_at_ = now;
  }
  try {
    env_->DeleteFile(record_);
  } catch (const std::exception&) {
    // None there (the first run, or one that did not end), or one that cannot
    // go: then this run leaves the time of the last sweep as it was.
  }
}

void TemporarySweep::End() {
  // Created anew, never through a link, its owner's alone as the journal is;
  // not synced: a record lost in a crash only makes the next run sweep.
  try {
    std::unique_ptr<WritableFile> file = env_->AppendPrivateFile(record_, true);
    if (!file) return;
    file->Append(IntToStr(static_cast<int64_t>(swept_at_)) + "\n");
    file->Close();
  } catch (const std::exception&) {
  }
}

}  // namespace tolva
