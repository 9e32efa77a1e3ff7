/*
 * Takes a first look at each named file, sleeps once for all of them, and then compares a second
 * look through the same open handles. An error at either look is kept as the verdict of its own
 * name, so one bad file does not stop the others. Require later returns the settled state of one
 * name or rethrows its kept failure.
 */
#include "orders/order_settle.h"

#include <memory>

#include "platform/errors.h"

namespace tolva {

namespace {

// What the first look saw of one file, held open over the wait so that a
// lease granted there keeps telling whether anyone opened the file to write.
struct FirstLook {
  std::unique_ptr<HeldFile> held;
  FileState state;
  bool leased = false;
};

std::exception_ptr Changed(const std::string& path, const std::string& why) {
  return std::make_exception_ptr(
      EFileBusy(FileFailure{FileAction::kOpen, path, "", 0, why + " It may still be being written."}));
}

}  // namespace

SettledOrderFiles SettledOrderFiles::Look(Env* env, const std::string& dir, const std::vector<std::string>& names,
                                          long settle_seconds) {
  SettledOrderFiles settled;
  std::map<std::string, FirstLook> looks;
  for (const std::string& name : names) {
    try {
      FirstLook look;
      look.held = env->OpenHeld(dir + name, ShareMode::kLook, Links::kRefuse);
      look.state = look.held->State();
      look.leased = look.held->Leased();
      looks[name] = std::move(look);
    } catch (const std::exception&) {
      // A name that fails here gets its verdict now and stays out of looks, so when none could be
      // opened there is no wait.
      settled.verdicts_[name] = {{}, std::current_exception()};
    }
  }
  const double started = env->MonotonicSeconds();
  if (!looks.empty() && settle_seconds > 0) env->Sleep(static_cast<double>(settle_seconds));
  // Sleep may return early: 0.1 s slept of 2 fails 0.1 >= 2, and every file still held is refused.
  // With settle_seconds 0 the test holds without a sleep.
  const bool waited_out = env->MonotonicSeconds() - started >= static_cast<double>(settle_seconds);
  const std::string seconds = std::to_string(settle_seconds);
  for (auto& [name, look] : looks) {
    const std::string path = dir + name;
    Verdict& verdict = settled.verdicts_[name];
    try {
      // A lost lease is asked for before the states are compared, as a writer may have opened the
      // file without changing it yet.
      if (!waited_out) {
        verdict.failure = Changed(path, "The wait for it to settle was cut short.");
      } else if (look.leased && !look.held->Leased()) {
        verdict.failure = Changed(path, "Another program opened it within " + seconds + " s.");
      } else if (look.held->State() != look.state) {
        verdict.failure = Changed(path, "It changed within " + seconds + " s.");
      } else {
        verdict.state = look.state;
      }
    } catch (const std::exception&) {
      verdict.failure = std::current_exception();
    }
  }
  return settled;
}

FileState SettledOrderFiles::Require(const std::string& name) const {
  auto verdict = verdicts_.find(name);
  if (verdict == verdicts_.end()) throw EFOpenError(FileFailure{FileAction::kOpen, name, "", 0, "It was not looked at."});
  if (verdict->second.failure) std::rethrow_exception(verdict->second.failure);
  return verdict->second.state;
}

}  // namespace tolva
