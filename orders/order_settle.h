#pragma once

#include <cstddef>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace tolva {

// What a look does with a file it cannot tell settled at once.
enum class SettleWait {
  kWaitOnce,  // waits settle_seconds and looks again: a run of its own
  kLeave,     // leaves it to a later look, which a watching client makes by itself
};

// Whether the order files of a run have stopped changing, by the client's own
// clock: each is looked at, the run waits once for a batch of them, and each
// is looked at again. A file counts as settled when its size, modification and
// change time are the same at both looks and, where the first look got a
// lease, the lease was never broken in between.
//
// A file that nobody changed for settle_seconds before the look is settled at
// once: the look first stamps a marker file of its own in the directory, and
// a file whose change time is older than the marker's by settle_seconds (both
// stamps set by the file system's clock) counts as looked at over the wait.
// No rule compares a file's time stamps with the client's clock, which may
// disagree with the clock that stamps them (a share server's). Where the
// marker cannot be made or its stamp read, every file waits.
class SettledOrderFiles {
 public:
  // Looks at dir + each of names, never through a link. Holds at most
  // kMostHeld files open at a time (the ones a lease was granted for; the
  // others are looked at again by name), fewer where the descriptor table
  // is full before, one wait of settle_seconds on the monotonic clock for
  // each such batch; no wait without names, with settle_seconds 0, or where
  // wait is SettleWait::kLeave.
  static SettledOrderFiles Look(Env* env, const std::string& dir, const std::vector<std::string>& names,
                                long settle_seconds, SettleWait wait = SettleWait::kWaitOnce);

  // False for a name left to a later look (SettleWait::kLeave): the run
  // passes it by without a word.
  bool Decided(const std::string& name) const { return verdicts_.contains(name); }

  // The state name settled at. Raises what its first look raised (EFileBusy,
  // EFileUnusable, EFOpenError), EFileBusy naming the path when it changed
  // over the wait (or the wait was cut short by a stop request), and
  // EFOpenError for a name that was not looked at.
  FileState Require(const std::string& name) const;

  static constexpr size_t kMostHeld = 256;

 private:
  struct FirstLook;
  // Waits once for the files of batch, looks at each again and empties it.
  void SettleBatch(Env* env, const std::string& dir, std::vector<FirstLook>& batch, long settle_seconds);

  struct Verdict {
    FileState state;
    std::exception_ptr failure;
  };
  std::map<std::string, Verdict> verdicts_;
};

}  // namespace tolva
