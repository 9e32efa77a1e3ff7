#pragma once

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace tolva {

// Whether the order files of a run have stopped changing, by the client's own
// clock: each is looked at, the run waits once for all of them, and each is
// looked at again. A file counts as settled when its size, modification and
// change time are the same at both looks and, where the first look got a
// lease, the lease was never broken in between. No rule compares a file's
// time stamps with the client's clock, which may disagree with the clock
// that stamps them (a share server's).
class SettledOrderFiles {
 public:
  // Looks at dir + each of names, holding them (never through a link) over
  // one wait of settle_seconds on the monotonic clock; no wait without names
  // or with settle_seconds 0.
  static SettledOrderFiles Look(Env* env, const std::string& dir, const std::vector<std::string>& names,
                                long settle_seconds);

  // The state name settled at. Raises what its first look raised (EFileBusy,
  // EFileUnusable, EFOpenError), EFileBusy naming the path when it changed
  // over the wait (or the wait was cut short by a stop request), and
  // EFOpenError for a name that was not looked at.
  FileState Require(const std::string& name) const;

 private:
  struct Verdict {
    FileState state;
    std::exception_ptr failure;
  };
  std::map<std::string, Verdict> verdicts_;
};

}  // namespace tolva
