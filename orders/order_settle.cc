#include "orders/order_settle.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <optional>

#include "platform/durable_file.h"
#include "platform/errors.h"

namespace tolva {

// What the first look saw of one file; held open over the wait where a lease
// was granted, so that it keeps telling whether anyone opened the file to
// write, and else looked at again by name.
struct SettledOrderFiles::FirstLook {
  std::string name;
  std::unique_ptr<HeldFile> held;
  FileState state;
  bool leased = false;
};

namespace {

constexpr int64_t kNanoseconds = 1'000'000'000;
// What a batch that ends at a full descriptor table gives back.
constexpr size_t kSpareDescriptors = 8;

std::exception_ptr Changed(const std::string& path, const std::string& why) {
  return std::make_exception_ptr(
      EFileBusy(FileFailure{FileAction::kOpen, path, "", 0, why + " It may still be being written."}));
}

void DeleteQuietly(Env* env, const std::string& path) {
  try {
    env->DeleteFile(path);
  } catch (const EInOutError&) {
    // A marker left behind is a temporary's name: the next run's sweep takes it.
  }
}

// The file system's time now, as it stamps the change time of a new file in
// dir: a marker of the client's own, made under a temporary's name (never an
// order name) and removed at once. nullopt where none can be made or read.
std::optional<int64_t> FileSystemNow(Env* env, const std::string& dir) {
  std::string marker;
  try {
    marker = dir + TemporaryName(env);
    std::unique_ptr<WritableFile> made = env->CreateNewFile(marker);
    if (!made) return std::nullopt;
    made->Close();
    int64_t stamp = env->OpenHeld(marker, ShareMode::kLook, Links::kRefuse)->State().changed_ns;
    DeleteQuietly(env, marker);
    if (stamp <= 0) return std::nullopt;
    // Stamps in whole seconds (FAT's in two) may show a file up to two
    // seconds older than it is.
    if (stamp % kNanoseconds == 0) stamp -= 2 * kNanoseconds;
    return stamp;
  } catch (const std::exception&) {
    if (!marker.empty()) DeleteQuietly(env, marker);
    return std::nullopt;
  }
}

}  // namespace

SettledOrderFiles SettledOrderFiles::Look(Env* env, const std::string& dir, const std::vector<std::string>& names,
                                          long settle_seconds, SettleWait wait) {
  SettledOrderFiles settled;
  if (names.empty()) return settled;
  // A file changed at or before quiet_before counts as looked at over the
  // wait. Without a stamp no file can be told settled at once: every one
  // waits, also where the caller would leave it.
  const std::optional<int64_t> now = settle_seconds > 0 ? FileSystemNow(env, dir) : std::nullopt;
  const bool stamped = now.has_value();
  const int64_t quiet_before = stamped ? *now - settle_seconds * kNanoseconds : 0;
  const bool leave = wait == SettleWait::kLeave && stamped;
  std::vector<FirstLook> batch;
  size_t held = 0;
  std::deque<std::string> pending(names.begin(), names.end());
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    try {
      FirstLook look{name, env->OpenHeld(dir + name, ShareMode::kLook, Links::kRefuse), {}};
      look.state = look.held->State();
      look.leased = look.held->Leased();
      if (settle_seconds <= 0 || (stamped && look.state.changed_ns <= quiet_before)) {
        settled.verdicts_[name] = {look.state, nullptr};
        continue;
      }
      if (leave) continue;
      if (look.leased) {
        ++held;
      } else {
        look.held.reset();
      }
      batch.push_back(std::move(look));
    } catch (const EFOpenError& e) {
      const int error_number = e.failure().error_number;
      if (held == 0 || (error_number != EMFILE && error_number != ENFILE)) {
        settled.verdicts_[name] = {{}, std::current_exception()};
        continue;
      }
      // The descriptor table is full before kMostHeld: the batch ends here,
      // and gives a few descriptors back for the rest of the process over
      // its wait; those files are looked at again in the next batch.
      pending.push_front(name);
      for (size_t spare = 0; spare < kSpareDescriptors && !batch.empty(); ++spare) {
        pending.push_front(std::move(batch.back().name));
        batch.pop_back();
      }
      held = kMostHeld;
    } catch (const std::exception&) {
      settled.verdicts_[name] = {{}, std::current_exception()};
    }
    if (held >= kMostHeld) {
      if (!batch.empty()) settled.SettleBatch(env, dir, batch, settle_seconds);
      held = 0;
    }
  }
  if (!batch.empty()) settled.SettleBatch(env, dir, batch, settle_seconds);
  return settled;
}

void SettledOrderFiles::SettleBatch(Env* env, const std::string& dir, std::vector<FirstLook>& batch,
                                    long settle_seconds) {
  const double started = env->MonotonicSeconds();
  env->Sleep(static_cast<double>(settle_seconds));
  const bool waited_out = env->MonotonicSeconds() - started >= static_cast<double>(settle_seconds);
  const std::string seconds = std::to_string(settle_seconds);
  for (FirstLook& look : batch) {
    const std::string path = dir + look.name;
    Verdict& verdict = verdicts_[look.name];
    try {
      if (!waited_out) {
        verdict.failure = Changed(path, "The wait for it to settle was cut short.");
        continue;
      }
      std::unique_ptr<HeldFile> again = look.held ? std::move(look.held)
                                                  : env->OpenHeld(path, ShareMode::kLook, Links::kRefuse);
      if (look.leased && !again->Leased()) {
        verdict.failure = Changed(path, "Another program opened it within " + seconds + " s.");
      } else if (again->State() != look.state) {
        verdict.failure = Changed(path, "It changed within " + seconds + " s.");
      } else {
        verdict.state = look.state;
      }
    } catch (const std::exception&) {
      verdict.failure = std::current_exception();
    }
  }
  batch.clear();
}

FileState SettledOrderFiles::Require(const std::string& name) const {
  auto verdict = verdicts_.find(name);
  if (verdict == verdicts_.end()) throw EFOpenError(FileFailure{FileAction::kOpen, name, "", 0, "It was not looked at."});
  if (verdict->second.failure) std::rethrow_exception(verdict->second.failure);
  return verdict->second.state;
}

}  // namespace tolva
