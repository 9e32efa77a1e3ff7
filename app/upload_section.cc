// The upload section of a run: each order file settled, recorded in the
// journal, posted, archived and confirmed; orders that an earlier run left
// between the server's acceptance and the archive are completed, never sent
// again.
#include <algorithm>

#include "app/order_files.h"
#include "app/run_state.h"
#include "app/tolva_main.h"
#include "orders/order_settle.h"
#include "orders/upload_dir_lock.h"
#include "platform/durable_file.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"
#include "server/transport_text.h"

namespace tolva {

namespace {

using JournalEntry = OrderJournal::Entry;
using JournalState = OrderJournal::State;

}  // namespace

std::vector<DirEntry> TfrmTolvaMain::FindOrderFiles(const std::string& suffix_letter) {
  std::vector<DirEntry> entries = env_->ListDirectory(settings_.upload_dir);
  std::erase_if(entries, [&](const DirEntry& e) { return !MatchesOrderPattern(e.name, suffix_letter); });
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// The selector's order files still in the upload directory: what is left for
// a later run, however the run ended. None are seen in a directory that
// cannot be read: the run told why before (ErrDir, or the failure that
// ended the upload section).
int64_t TfrmTolvaMain::PendingOrderFiles(const RunState& state) {
  if (state.upload_letter.empty()) return 0;
  std::vector<DirEntry> order_files;
  try {
    order_files = FindOrderFiles(state.upload_letter);
  } catch (const EInOutError&) {
    return 0;
  }
  return std::count_if(order_files.begin(), order_files.end(), [](const DirEntry& e) { return !IsPlainDirectory(e); });
}

bool TfrmTolvaMain::RunUploadSection(const std::string& suffix_letter, RunState& state) {
  // One client at a time takes the orders of an upload directory, whatever
  // installation it belongs to.
  std::unique_ptr<UploadDirLock> upload_lock;
  try {
    upload_lock = UploadDirLock::Take(env_, settings_.upload_dir, UploadDirLock::kWaitSeconds);
  } catch (const EFileError& e) {
    run_control_.StopIfDue();
    BeginItem(state, settings_.upload_dir);
    Entry(LogLevel::kError, "ErrDir", PathText(settings_.upload_dir), true, 1);
    Entry(LogLevel::kError, "ServerMessage", FlattenMessage(e.what()), true, 1);
    EndItem(state);
    return false;
  }
  if (!JournalUsable(state) || !CompleteSetAsideOrders(state)) return false;
  // One listing serves the settle look and the loop: a file the local system
  // adds meanwhile waits for the next run, which lets it settle first.
  std::vector<DirEntry> order_files = FindOrderFiles(suffix_letter);
  // Under the lock, a settle marker there is a killed run's.
  RemoveStaleTemporaries(env_, settings_.upload_dir);
  std::vector<std::string> names;
  for (const DirEntry& entry : order_files) {
    if (!IsPlainDirectory(entry)) names.push_back(entry.name);
  }
  // The watching client's order runs leave a file not yet settled to its
  // next look, which comes once the file's own wait is over.
  const SettleWait wait = (state.flags & kFlagOrdersOnly) != 0 ? SettleWait::kLeave : SettleWait::kWaitOnce;
  const SettledOrderFiles settled =
      SettledOrderFiles::Look(env_, settings_.upload_dir, names, settings_.file_settle_seconds, wait);
  for (const DirEntry& entry : order_files) {
    if (IsPlainDirectory(entry)) {
      ++state.handled;
      continue;
    }
    if (!settled.Decided(entry.name)) continue;
    if (!RunOrderItem(entry.name, state, [&] { LoadSettledFile(entry.name, settled.Require(entry.name)); }))
      return false;
  }
  return true;
}

bool TfrmTolvaMain::RunOrderItem(const std::string& name, RunState& state, const std::function<void()>& load) {
  // The item in hand first: a stop names the file not done, never the last one done.
  BeginItem(state, name);
  run_control_.StopIfDue();
  OrderFileOutcome outcome = ProcessOrderFile(name, state, load);
  EndItem(state);
  if (outcome == OrderFileOutcome::kDone) ++state.handled;
  return outcome != OrderFileOutcome::kFailed;
}

// A journal that cannot be read may hold an order the server has: nothing is
// uploaded until someone has looked at it.
bool TfrmTolvaMain::JournalUsable(RunState& state) {
  try {
    state.journal.Load();
    state.journal_loaded = true;
    return true;
  } catch (const EJournalDamaged& e) {
    BeginItem(state, state.journal.path());
    Entry(LogLevel::kError, "ErrJournal", PathText(state.journal.path()), true, 1);
    Entry(LogLevel::kError, "ServerMessage", FlattenMessage(e.what()), true, 1);
    EndItem(state);
    return false;
  }
}

// Journal entries whose file is gone are done with. An accepted order that
// was set aside because its archive step failed is archived now.
bool TfrmTolvaMain::CompleteSetAsideOrders(RunState& state) {
  const std::vector<JournalEntry> entries = state.journal.Entries();
  for (const JournalEntry& entry : entries) {
    if (!env_->FileExists(settings_.upload_dir + entry.name)) {
      UpdateJournal(state, [&] { state.journal.Remove(entry.name); });
      continue;
    }
    if (entry.state != JournalState::kAccepted || entry.name == entry.order_name) continue;
    if (!RunOrderItem(entry.name, state, [&] { LoadSetAsideFile(entry.name); })) return false;
  }
  return true;
}

OrderFileOutcome TfrmTolvaMain::ProcessOrderFile(const std::string& name, RunState& state,
                                                 const std::function<void()>& load) {
  Entry(LogLevel::kInfo, "StartProc", PathText(name), true, 1);
  auto write_closing = [&] {
    Entry(LogLevel::kInfo, "EndProc", PathText(name), true, 1);
    log_.WriteBlankLine();
  };
  OrderFileOutcome outcome;
  try {
    outcome = UploadArchiveConfirm(name, state, load);
  } catch (...) {
    state.upload.reset();
    write_closing();
    throw;
  }
  state.upload.reset();
  write_closing();
  return outcome;
}

OrderFileOutcome TfrmTolvaMain::FailOrder(const std::string& name, const char* key, uint8_t key_code,
                                          const TServerResult& record) {
  Entry(LogLevel::kError, key, PathText(name), false, key_code);
  Entry(LogLevel::kError, "ServerMessage", record.ResultMessage, true, record.SourceFlag);
  return OrderFileOutcome::kFailed;
}

// An order file that failed before anything was sent, which keeps no later
// one back.
OrderFileOutcome TfrmTolvaMain::FailWithoutStopping(const std::string& name, const std::exception& failure) {
  Entry(LogLevel::kError, "ErrUp", PathText(name), false, 1);
  Entry(LogLevel::kError, "ServerMessage", FlattenMessage(failure.what()), true, 1);
  return OrderFileOutcome::kLeftForNextRun;
}

OrderFileOutcome TfrmTolvaMain::UploadArchiveConfirm(const std::string& name, RunState& state,
                                                     const std::function<void()>& load) {
  try {
    load();
  } catch (const EFileBusy& e) {
    return LeaveForNextRun(name, e, state);
  } catch (const EFileMissing& e) {
    // Withdrawn by the business system after the listing.
    Entry(LogLevel::kInfo, "FileGone", PathText(name), false, 1);
    return OrderFileOutcome::kLeftForNextRun;
  } catch (const EFileNotReadable& e) {
    // A permission may still change (copy tools set it after the data): the
    // file keeps its name, and the run goes on with the next one.
    return FailWithoutStopping(name, e);
  } catch (const EFileTooLarge& e) {
    upload_.SetAside(name);
    return FailWithoutStopping(name, e);
  } catch (const EFileUnusable& e) {
    TCommonResult refused(catalogue_);
    SetLocalFailure(refused, e.what());
    state.file_to_rename = name;
    return FailOrder(name, "ErrUp", 1, refused);
  } catch (const EFOpenError& e) {
    // A failure of another kind (a full descriptor table, an I/O error)
    // keeps the file's name and no later order back.
    return FailWithoutStopping(name, e);
  }
  const JournalEntry* entry = state.journal.Find(name);
  if (entry && entry->state != JournalState::kLeft) {
    if (entry->Describes(UpData()->Content())) return ResumeOrder(*entry, state);
    // Another order under the same name: the one recorded was archived.
    if (!UpdateJournal(state, [&] { state.journal.Remove(name); })) return OrderFileOutcome::kFailed;
  }
  return UploadNewOrder(name, state);
}

// A file still being written is left under its name; the journal keeps since
// when, so that one that never settles (a writer that never closes it) is
// told as a failure once FileLeftAlarmMinutes have passed.
OrderFileOutcome TfrmTolvaMain::LeaveForNextRun(const std::string& name, const EFileBusy& busy, RunState& state) {
  const int64_t now = static_cast<int64_t>(env_->WallClockSeconds());
  const JournalEntry* entry = state.journal.Find(name);
  int64_t since = now;
  if (entry && entry->state == JournalState::kLeft) {
    since = entry->since;
  } else if (!entry) {
    UpdateJournal(state, [&] { state.journal.Put({JournalState::kLeft, name, name, 0, 0, 0, now}); });
  }
  const int64_t minutes = std::max<int64_t>(0, now - since) / 60;
  const int32_t alarm_minutes = settings_.file_left_alarm_minutes;
  const bool alarm = alarm_minutes > 0 && minutes >= alarm_minutes;
  const LogLevel level = alarm ? LogLevel::kError : LogLevel::kInfo;
  std::string reason = FlattenMessage(busy.what());
  if (alarm) reason += " Left by every run for " + std::to_string(minutes) + " minutes.";
  Entry(level, alarm ? "FileLeftLong" : "FileLeft", PathText(name), false, 1);
  Entry(level, "ServerMessage", reason, true, 1);
  return OrderFileOutcome::kLeftForNextRun;
}

// An order that an earlier run sent: accepted, it is archived and confirmed;
// with no answer read, the server may have it, and it is set aside. The
// entry is a copy: the archive step changes the journal.
OrderFileOutcome TfrmTolvaMain::ResumeOrder(JournalEntry entry, RunState& state) {
  if (entry.state != JournalState::kAccepted) return SetAsideUnknown(entry.name, state);
  Entry(LogLevel::kInfo, "UpEarlier", PathText(entry.name), false, 1);
  std::unique_ptr<TCommonResult> moved = ArchiveAccepted(entry, state);
  return ConfirmAccepted(entry.name, entry.system_order_number, *moved, state);
}

OrderFileOutcome TfrmTolvaMain::SetAsideUnknown(const std::string& name, RunState& state) {
  Entry(LogLevel::kError, "ErrUpUnknown", PathText(name), false, 1);
  state.file_to_rename = name;
  return OrderFileOutcome::kFailed;
}

OrderFileOutcome TfrmTolvaMain::UploadNewOrder(const std::string& name, RunState& state) {
  state.upload = std::make_unique<TUpResult>(catalogue_);
  if (UpData()->LineCount == 0) {
    SetLocalFailure(*state.upload, catalogue_.GetMessage("ErrNoLines"));
    state.file_to_rename = name;
    return FailOrder(name, "ErrUp", 1, *state.upload);
  }
  // Recorded before a byte goes out, so that no later run sends it again
  // without knowing of this one.
  const JournalEntry sending = JournalEntry::Sending(name, UpData()->Content());
  try {
    state.journal.Put(sending);
  } catch (const std::exception& e) {
    SetLocalFailure(*state.upload, e.what());
    return FailOrder(name, "ErrUp", 1, *state.upload);
  }
  try {
    state.upload = UploadOrder(*UpData());
  } catch (const ERunStopped&) {
    // The stop comes before a byte is sent: the server cannot have it.
    UpdateJournal(state, [&] { state.journal.Remove(name); });
    throw;
  }
  if (state.upload->ResultCode == 0) return UploadFailed(name, state);
  ++state.result.uploaded;
  JournalEntry accepted = sending;
  accepted.state = JournalState::kAccepted;
  accepted.system_order_number = state.upload->SystemOrderNumber;
  UpdateJournal(state, [&] { state.journal.Put(accepted); });
  // The server has the order: it leaves its name before anything else can
  // fail, even the log entry that reports the upload.
  std::unique_ptr<TCommonResult> moved = ArchiveAccepted(accepted, state);
  Entry(LogLevel::kInfo, "SuccUp", PathText(name), false, 1);
  return ConfirmAccepted(name, accepted.system_order_number, *moved, state);
}

OrderFileOutcome TfrmTolvaMain::UploadFailed(const std::string& name, RunState& state) {
  const TUpResult& upload = *state.upload;
  if (upload.UploadFate == TUpResult::Fate::kUnknown) {
    // Its journal entry stays: it follows the file to its new name.
    state.file_to_rename = name;
    return FailOrder(name, "ErrUpUnknown", 1, upload);
  }
  UpdateJournal(state, [&] { state.journal.Remove(name); });
  // An order the server did not take keeps its name for the next run.
  if (upload.UploadFate != TUpResult::Fate::kNotTaken) state.file_to_rename = name;
  return FailOrder(name, "ErrUp", upload.SourceFlag, upload);
}

// Archives an accepted order; where that cannot be done now, sets it aside in
// place, and the journal has a later run archive it, never send it again.
std::unique_ptr<TCommonResult> TfrmTolvaMain::ArchiveAccepted(const JournalEntry& accepted, RunState& state) {
  std::unique_ptr<TCommonResult> moved = upload_.MoveToArchive(accepted.name, accepted.order_name);
  if (moved->ResultCode != 0) {
    UpdateJournal(state, [&] { state.journal.Remove(accepted.name); });
  } else if (accepted.name == accepted.order_name) {
    if (std::optional<std::string> new_name = upload_.SetAside(accepted.name)) {
      JournalEntry set_aside = accepted;
      set_aside.name = *new_name;
      UpdateJournal(state, [&] { state.journal.Replace(accepted.name, set_aside); });
    }
  }
  return moved;
}

OrderFileOutcome TfrmTolvaMain::ConfirmAccepted(const std::string& name, int32_t number, const TCommonResult& moved,
                                                RunState& state) {
  if (moved.ResultCode == 0) return FailOrder(name, "ErrSent", 1, moved);
  Entry(LogLevel::kInfo, "SuccSent", PathText(name), false, 1);
  // Archived, but a directory may not hold the change through a crash.
  if (!moved.ResultMessage.empty()) Entry(LogLevel::kError, "ServerMessage", moved.ResultMessage, true, moved.SourceFlag);
  if (number <= 0) {
    TCommonResult unnumbered(catalogue_);
    SetLocalFailure(unnumbered, catalogue_.GetMessage("ErrNoSON") + " " + IntToStr(number));
    return FailOrder(name, "ErrDown", 1, unnumbered);
  }
  std::unique_ptr<TCommonResult> confirmed = DownloadConfirmation(number);
  if (confirmed->ResultCode == 0) return FailOrder(name, "ErrDown", confirmed->SourceFlag, *confirmed);
  ++state.result.confirmations;
  Entry(LogLevel::kInfo, "SuccDown", PathText(name), false, 1);
  Entry(LogLevel::kInfo, "SON", IntToStr(number), true, 1);
  return OrderFileOutcome::kDone;
}

// A journal write that fails is reported; the step goes on.
bool TfrmTolvaMain::UpdateJournal(RunState& state, const std::function<void()>& update) {
  try {
    update();
    return true;
  } catch (const std::exception& e) {
    Entry(LogLevel::kError, "ErrJournal", PathText(state.journal.path()), true, 1);
    Entry(LogLevel::kError, "ServerMessage", FlattenMessage(e.what()), true, 1);
    return false;
  }
}

}  // namespace tolva
