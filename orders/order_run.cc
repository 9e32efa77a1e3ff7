// An order's way in one run, from the listing to the archive: each order
// file settled, recorded in the journal, posted, archived and confirmed;
// orders that an earlier run left anywhere on that way are completed from
// the journal, never sent again.
#include "orders/order_run.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "messages/tolva_messages.h"
#include "orders/order_names.h"
#include "orders/order_settle.h"
#include "platform/durable_file.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"
#include "server/transport_text.h"

namespace tolva {

OrderRun::OrderRun(const RunContext& context, RunControl& run_control, OrderUpload& upload,
                   OrderConfirmations& confirmations, OrderRunHost& host)
    : env_(context.env),
      settings_(context.settings),
      catalogue_(context.transport.catalogue()),
      log_(context.log),
      run_control_(run_control),
      upload_(upload),
      confirmations_(confirmations),
      host_(host),
      journal_(context.env, context.settings.journal_file) {}

std::vector<DirEntry> OrderRun::FindOrderFiles(const std::string& suffix_letter) {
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
int64_t OrderRun::PendingOrderFiles() {
  if (letter_.empty()) return 0;
  std::vector<DirEntry> order_files;
  try {
    order_files = FindOrderFiles(letter_);
  } catch (const EInOutError&) {
    return 0;
  }
  return std::count_if(order_files.begin(), order_files.end(), [](const DirEntry& e) { return !IsPlainDirectory(e); });
}

bool OrderRun::RunUploadSection(SettleWait wait) {
  bool went_on = false;
  try {
    went_on = RunOrderFiles(wait);
  } catch (...) {
    // A stop ends the run at a safe point: what it archived is finished too.
    FinishArchived();
    throw;
  }
  FinishArchived();
  return went_on;
}

// The run's archive renames made durable at once, then their entries
// finished: until then each stands as archive-named, and a later run that
// finds its file gone from the upload directory finishes it.
void OrderRun::FinishArchived() {
  if (archived_.empty()) return;
  const std::vector<std::string> archived = std::exchange(archived_, {});
  try {
    env_->SyncDirectory(settings_.move_dir);
    env_->SyncDirectory(settings_.upload_dir);
  } catch (const std::exception& e) {
    host_.BeginItem(settings_.move_dir);
    log_.Write(LogLevel::kError, "ErrArchiveSync", FlattenMessage(e.what()));
    host_.EndItem();
    return;
  }
  UpdateJournal([&] { journal_.RemoveAll(archived); });
}

// One client at a time takes the orders of an upload directory, whatever
// installation it belongs to; nullptr (with an E: entry) when another holds it.
std::unique_ptr<UploadDirLock> OrderRun::LockUploadDir() {
  try {
    return UploadDirLock::Take(env_, settings_.upload_dir, UploadDirLock::kWaitSeconds);
  } catch (const EFileError& e) {
    run_control_.StopIfDue();
    host_.BeginItem(settings_.upload_dir);
    log_.Write(LogLevel::kError, "ErrDir", PathText(settings_.upload_dir));
    log_.Write(LogLevel::kError, "ServerMessage", FlattenMessage(e.what()));
    host_.EndItem();
    return nullptr;
  }
}

bool OrderRun::RunOrderFiles(SettleWait wait) {
  const std::unique_ptr<UploadDirLock> upload_lock = LockUploadDir();
  if (!upload_lock) return false;
  if (!JournalUsable() || !CompleteSetAsideOrders()) return false;
  // One listing serves the settle look and the loop: a file the local system
  // adds meanwhile waits for the next run, which lets it settle first.
  std::vector<DirEntry> order_files = FindOrderFiles(letter_);
  // Under the lock, a settle marker there is a killed run's.
  RemoveStaleTemporaries(env_, settings_.upload_dir);
  std::vector<std::string> names;
  for (const DirEntry& entry : order_files) {
    if (!IsPlainDirectory(entry)) names.push_back(entry.name);
  }
  const SettledOrderFiles settled =
      SettledOrderFiles::Look(env_, settings_.upload_dir, names, settings_.file_settle_seconds, wait);
  for (const DirEntry& entry : order_files) {
    if (IsPlainDirectory(entry)) {
      host_.CountHandled();
      continue;
    }
    if (!settled.Decided(entry.name)) continue;
    if (!RunOrderItem(entry.name, [&] { upload_.LoadSettledFile(entry.name, settled.Require(entry.name)); }))
      return false;
  }
  return true;
}

bool OrderRun::RunOrderItem(const std::string& name, const std::function<void()>& load) {
  // The item in hand first: a stop names the file not done, never the last one done.
  host_.BeginItem(name);
  run_control_.StopIfDue();
  OrderFileOutcome outcome = ProcessOrderFile(name, load);
  host_.EndItem();
  if (outcome == OrderFileOutcome::kDone) host_.CountHandled();
  return outcome != OrderFileOutcome::kFailed;
}

// A journal that cannot be read may hold an order the server has: nothing is
// uploaded until someone has looked at it. A torn last record was never
// synced, so no step it would tell was taken: it is only named.
bool OrderRun::JournalUsable() {
  try {
    journal_.Load();
    journal_loaded_ = true;
  } catch (const std::exception& e) {
    host_.BeginItem(journal_.path());
    log_.Write(LogLevel::kError, "ErrJournal", PathText(journal_.path()));
    log_.Write(LogLevel::kError, "ServerMessage", FlattenMessage(e.what()));
    host_.EndItem();
    return false;
  }
  if (!journal_.TornRecord().empty())
    log_.Write(LogLevel::kInfo, "JournalTorn", FlattenMessage(journal_.TornRecord()));
  return true;
}

namespace {

// The selector of an order name ("4711_A.txt": "A"); none for another name.
std::optional<char> SelectorOf(const std::string& order_name) {
  const size_t n = order_name.size();
  if (n < 6 || order_name[n - 6] != '_' || !SameText(order_name.substr(n - 4), ".txt")) return std::nullopt;
  return order_name[n - 5];
}

}  // namespace

// The journal's entry of a set-aside file; a file with a set-aside name that
// no entry tells was set aside by an earlier version, which recorded no
// refused order.
std::optional<OrderRun::JournalEntry> OrderRun::SetAsideEntryOf(const std::string& name) const {
  const JournalEntry* recorded = journal_.Find(name);
  if (recorded) return recorded->SetAside() ? std::optional<JournalEntry>(*recorded) : std::nullopt;
  if (!IsSetAsideName(name)) return std::nullopt;
  return JournalEntry{JournalState::kRefused, name, OrderNameOfSetAside(name), 0, 0, 0, 0, {}};
}

bool OrderRun::CarryOutDecision(const SetAsideDecision& decision, std::optional<char>& suffix_letter) {
  if (!JournalUsable()) return false;
  host_.BeginItem(decision.name);
  const std::optional<JournalEntry> entry = SetAsideEntryOf(decision.name);
  const std::string refusal = RefusalOfDecision(decision, entry ? &*entry : nullptr);
  if (!refusal.empty()) {
    log_.Write(LogLevel::kError, "ErrResolve", PathText(decision.name));
    log_.Write(LogLevel::kError, "ServerMessage", refusal);
    host_.EndItem();
    return false;
  }
  const bool done = decision.resend ? Resend(*entry) : MarkSent(*entry);
  if (done && decision.resend && !suffix_letter) suffix_letter = SelectorOf(entry->order_name);
  host_.EndItem();
  return done;
}

std::string OrderRun::RefusalOfDecision(const SetAsideDecision& decision, const JournalEntry* entry) {
  if (!env_->FileExists(settings_.upload_dir + decision.name))
    return "There is no file of that name in the upload directory.";
  if (!entry) return "It is no set-aside order file: the journal holds no set-aside order of that name.";
  if (decision.resend && entry->state == JournalState::kAcceptedNotArchived)
    return "The server accepted it: TolvaClient --sent archives it.";
  if (decision.resend && env_->FileExists(settings_.upload_dir + entry->order_name))
    return "An order file named \"" + PathText(entry->order_name) + "\" waits in the upload directory already.";
  return {};
}

// The record first, then the order name back: this run sends it, and a run
// killed in between sends it too, as the operator decided.
bool OrderRun::Resend(const JournalEntry& entry) {
  JournalEntry resend = entry;
  resend.state = JournalState::kResend;
  resend.name = entry.order_name;
  if (!UpdateJournal([&] { journal_.Replace(entry.name, resend); })) return false;
  try {
    const NewName made = env_->RenameFileNoReplace(settings_.upload_dir + entry.name, settings_.upload_dir + resend.name);
    if (made == NewName::kTaken) throw EInOutError("The name \"" + PathText(resend.name) + "\" is taken.");
    // One run works at a time, and the name was free a moment ago.
    if (made != NewName::kMade) env_->RenameFile(settings_.upload_dir + entry.name, settings_.upload_dir + resend.name);
  } catch (const std::exception& e) {
    UpdateJournal([&] { journal_.Replace(resend.name, entry); });
    log_.Write(LogLevel::kError, "ErrResolve", PathText(entry.name));
    log_.Write(LogLevel::kError, "ServerMessage", FlattenMessage(e.what()));
    return false;
  }
  log_.WriteAbout(LogLevel::kInfo, PathText(entry.name), "Resend");
  return true;
}

bool OrderRun::MarkSent(const JournalEntry& entry) {
  try {
    upload_.LoadSetAsideFile(entry.name);
  } catch (const std::exception& e) {
    log_.WriteAbout(LogLevel::kError, PathText(entry.name), "ErrSent");
    log_.Write(LogLevel::kError, "ServerMessage", FlattenMessage(e.what()));
    return false;
  }
  JournalEntry accepted = entry;
  accepted.state = JournalState::kAccepted;
  accepted.size = static_cast<int64_t>(upload_.UpData()->Content().size());
  accepted.hash = ContentHash(upload_.UpData()->Content());
  std::unique_ptr<TCommonResult> moved = ArchiveAccepted(accepted);
  FinishArchived();
  if (!moved->ok()) {
    FailOrder(entry.name, "ErrSent", 1, *moved);
    return false;
  }
  log_.WriteAbout(LogLevel::kInfo, PathText(entry.name), "MarkedSent");
  return true;
}

// Where the set-aside order of entry is now: its recorded name, or wherever
// a file of its content is in the upload directory (a rename the journal
// did not see). Nothing when it is gone.
std::optional<std::string> OrderRun::LocateSetAside(const JournalEntry& entry) {
  if (env_->FileExists(settings_.upload_dir + entry.name)) return entry.name;
  auto holds_it = [&](const std::string& name) {
    try {
      return entry.Describes(env_->OpenHeld(settings_.upload_dir + name, ShareMode::kLook, Links::kRefuse)->ReadAll());
    } catch (const std::exception&) {
      return false;
    }
  };
  if (env_->FileExists(settings_.upload_dir + entry.order_name) && holds_it(entry.order_name)) return entry.order_name;
  for (const DirEntry& listed : env_->ListDirectory(settings_.upload_dir)) {
    if (listed.is_directory || IsTemporaryName(listed.name) || journal_.Find(listed.name) ||
        MatchesOrderPattern(listed.name, letter_))
      continue;
    if (holds_it(listed.name)) return listed.name;
  }
  return std::nullopt;
}

// Journal entries whose file is gone are done with; a set-aside order that
// was renamed is followed to its name. An accepted order that was set aside
// because its archive step failed is archived now.
bool OrderRun::CompleteSetAsideOrders() {
  const std::vector<JournalEntry> entries = journal_.Entries();
  for (const JournalEntry& entry : entries) {
    // The finish of an entry whose file is gone rides on the next sync: lost,
    // the next run finishes it again.
    if (!entry.SetAside()) {
      if (!env_->FileExists(settings_.upload_dir + entry.name))
        UpdateJournal([&] { journal_.Remove(entry.name, false); });
      continue;
    }
    std::optional<std::string> now;
    try {
      now = LocateSetAside(entry);
    } catch (const EInOutError&) {
      continue;  // an unreadable directory: the listing tells why
    }
    if (!now) {
      UpdateJournal([&] { journal_.Remove(entry.name, false); });
      continue;
    }
    // Under its order name again, it is the order loop's: set aside again.
    if (*now == entry.order_name) continue;
    JournalEntry followed = entry;
    followed.name = *now;
    if (*now != entry.name && !UpdateJournal([&] { journal_.Replace(entry.name, followed); }))
      return false;
    if (entry.state != JournalState::kAcceptedNotArchived) continue;
    if (!RunOrderItem(*now, [&] { upload_.LoadSetAsideFile(*now); })) return false;
  }
  return true;
}

OrderFileOutcome OrderRun::ProcessOrderFile(const std::string& name,
                                                 const std::function<void()>& load) {
  log_.Write(LogLevel::kInfo, "StartProc", PathText(name));
  auto write_closing = [&] {
    log_.Write(LogLevel::kInfo, "EndProc", PathText(name));
    log_.WriteBlankLine();
  };
  OrderFileOutcome outcome;
  try {
    outcome = UploadArchiveConfirm(name, load);
  } catch (...) {
    upload_result_.reset();
    write_closing();
    throw;
  }
  upload_result_.reset();
  write_closing();
  return outcome;
}

OrderFileOutcome OrderRun::FailOrder(const std::string& name, const char* key, uint8_t key_code,
                                          const TServerResult& record) {
  log_.WriteEntry(LogLevel::kError, key, PathText(name), false, key_code);
  log_.WriteEntry(LogLevel::kError, "ServerMessage", record.ResultMessage, true, record.SourceFlag);
  return OrderFileOutcome::kFailed;
}

// An order file that failed before anything was sent, which keeps no later
// one back.
OrderFileOutcome OrderRun::FailWithoutStopping(const std::string& name, const std::exception& failure) {
  log_.WriteAbout(LogLevel::kError, PathText(name), "ErrUp");
  log_.Write(LogLevel::kError, "ServerMessage", FlattenMessage(failure.what()));
  return OrderFileOutcome::kLeftForNextRun;
}

OrderFileOutcome OrderRun::UploadArchiveConfirm(const std::string& name,
                                                     const std::function<void()>& load) {
  try {
    load();
  } catch (const EFileBusy& e) {
    return LeaveForNextRun(name, e);
  } catch (const EFileMissing& e) {
    // Withdrawn by the business system after the listing.
    log_.WriteAbout(LogLevel::kInfo, PathText(name), "FileGone");
    return OrderFileOutcome::kLeftForNextRun;
  } catch (const EFileNotReadable& e) {
    // A permission may still change (copy tools set it after the data): the
    // file keeps its name, and the run goes on with the next one.
    return FailWithoutStopping(name, e);
  } catch (const EFileTooLarge& e) {
    SetAsideNow(name, {JournalState::kRefused, name, name, 0, 0, 0, 0, {}});
    return FailWithoutStopping(name, e);
  } catch (const EFileUnusable& e) {
    return PassOverUnusable(name, e);
  } catch (const EFOpenError& e) {
    // A failure of another kind (a full descriptor table, an I/O error)
    // keeps the file's name and no later order back.
    return FailWithoutStopping(name, e);
  }
  const std::string_view content = upload_.UpData()->Content();
  const JournalEntry* entry = journal_.Find(name);
  if (entry && entry->state != JournalState::kLeft) {
    if (entry->Describes(content)) return ResumeOrder(*entry);
    // Another order under the same name: the one recorded was archived.
    if (!UpdateJournal([&] { journal_.Remove(name); })) return OrderFileOutcome::kFailed;
  }
  // A set-aside order under its order name again (renamed back, or a kill
  // between the record and the rename) is never sent as a new one; while its
  // set-aside file is still there, this one is a new order of the same bytes.
  for (const JournalEntry& aside : journal_.Entries()) {
    if (aside.SetAside() && aside.order_name == name && aside.Describes(content) &&
        !env_->FileExists(settings_.upload_dir + aside.name))
      return SetAsideAgain(aside);
  }
  return UploadNewOrder(name);
}

// An entry under an order name that can never be an order: one that is no
// regular file (a link, a FIFO, a socket, a directory that cannot be read, a
// second name) is passed over; a regular file whose content cannot be one
// (a NUL byte) is set aside. Each says why in an E: entry, the run counts as
// failed while it stays, and every later order still goes.
OrderFileOutcome OrderRun::PassOverUnusable(const std::string& name, const EFileUnusable& unusable) {
  if (unusable.failure().action == FileAction::kOpen) {
    log_.WriteAbout(LogLevel::kError, PathText(name), "ErrUnusable");
    log_.Write(LogLevel::kError, "ServerMessage", FlattenMessage(unusable.what()));
    return OrderFileOutcome::kLeftForNextRun;
  }
  SetAsideNow(name, {JournalState::kRefused, name, name, 0, 0, 0, 0, {}});
  return FailWithoutStopping(name, unusable);
}

OrderFileOutcome OrderRun::SetAsideAgain(JournalEntry aside) {
  const std::string order_name = aside.order_name;
  log_.WriteAbout(LogLevel::kError, PathText(order_name), "SetAsideAgain");
  log_.Write(LogLevel::kError, "ServerMessage", KindText(aside.state));
  // The entry of the name it had goes with the record of its new one.
  if (aside.name != order_name) UpdateJournal([&] { journal_.Remove(aside.name, false); });
  aside.name = order_name;
  SetAsideNow(order_name, aside);
  return OrderFileOutcome::kLeftForNextRun;
}

// A file still being written is left under its name; the journal keeps since
// when, so that one that never settles (a writer that never closes it) is
// told as a failure once FileLeftAlarmMinutes have passed.
OrderFileOutcome OrderRun::LeaveForNextRun(const std::string& name, const EFileBusy& busy) {
  const int64_t now = static_cast<int64_t>(env_->WallClockSeconds());
  const JournalEntry* entry = journal_.Find(name);
  int64_t since = now;
  if (entry && entry->state == JournalState::kLeft) {
    since = entry->since;
  } else if (!entry) {
    UpdateJournal([&] { journal_.Put({JournalState::kLeft, name, name, 0, 0, 0, now, {}}); });
  }
  const int64_t minutes = std::max<int64_t>(0, now - since) / 60;
  const int32_t alarm_minutes = settings_.file_left_alarm_minutes;
  const bool alarm = alarm_minutes > 0 && minutes >= alarm_minutes;
  const LogLevel level = alarm ? LogLevel::kError : LogLevel::kInfo;
  std::string reason = FlattenMessage(busy.what());
  if (alarm) reason += " Left by every run for " + std::to_string(minutes) + " minutes.";
  log_.WriteAbout(level, PathText(name), alarm ? "FileLeftLong" : "FileLeft");
  log_.Write(level, "ServerMessage", reason);
  return OrderFileOutcome::kLeftForNextRun;
}

// An order that an earlier run sent: accepted, it is archived and confirmed;
// with no answer read, the server may have it, and it is set aside. Once its
// archive name was recorded and the archive holds that name, the earlier
// order is complete and this file is a new order of the same bytes. The
// entry is a copy: the archive step changes the journal.
OrderFileOutcome OrderRun::ResumeOrder(JournalEntry entry) {
  switch (entry.state) {
    case JournalState::kRecorded:
      return SetAsideUnknown(entry.name);
    case JournalState::kResend:
      return UploadNewOrder(entry.name);
    case JournalState::kRefused:
    case JournalState::kUnknown:
    case JournalState::kChangedAfterSending:
      return SetAsideAgain(entry);
    case JournalState::kArchiveNamed:
      if (env_->FileExists(settings_.move_dir + entry.archive_name)) {
        if (!UpdateJournal([&] { journal_.Remove(entry.name); })) return OrderFileOutcome::kFailed;
        return UploadNewOrder(entry.name);
      }
      break;
    default:
      break;
  }
  log_.WriteAbout(LogLevel::kInfo, PathText(entry.name), "UpEarlier");
  std::unique_ptr<TCommonResult> moved = ArchiveAccepted(entry);
  return ConfirmAccepted(entry.name, entry.system_order_number, *moved);
}

OrderFileOutcome OrderRun::SetAsideUnknown(const std::string& name) {
  log_.WriteAbout(LogLevel::kError, PathText(name), "ErrUpUnknown");
  SetAsideAtEnd(name, JournalState::kUnknown);
  return OrderFileOutcome::kFailed;
}

OrderFileOutcome OrderRun::UploadNewOrder(const std::string& name) {
  upload_result_ = std::make_unique<TUpResult>(catalogue_);
  if (upload_.UpData()->LineCount == 0) {
    // A regular file that cannot be an order: set aside, and the next goes.
    SetAsideNow(name, {JournalState::kRefused, name, name, static_cast<int64_t>(upload_.UpData()->Content().size()),
                       ContentHash(upload_.UpData()->Content()), 0, 0, {}});
    log_.WriteAbout(LogLevel::kError, PathText(name), "ErrUp");
    log_.Write(LogLevel::kError, "ServerMessage", catalogue_.GetMessage("ErrNoLines"));
    return OrderFileOutcome::kLeftForNextRun;
  }
  // Recorded and synced before a byte goes out, so that no later run sends
  // it again without knowing of this one. A record that cannot be written
  // (or synced) keeps the order here, and the journal says so where it can.
  const JournalEntry recorded = JournalEntry::Recorded(name, upload_.UpData()->Content());
  try {
    journal_.Put(recorded);
  } catch (const std::exception& e) {
    try {
      journal_.Remove(name);
    } catch (const std::exception&) {
      // Then the next run finds the record and sets the order aside as unknown.
    }
    log_.Write(LogLevel::kError, "ErrJournal", PathText(journal_.path()));
    SetLocalFailure(*upload_result_, e.what());
    return FailOrder(name, "ErrUp", 1, *upload_result_);
  }
  try {
    upload_result_ = upload_.UploadOrder(*upload_.UpData());
  } catch (const ERunStopped&) {
    // The stop comes before a byte is sent: the server cannot have it.
    UpdateJournal([&] { journal_.Remove(name); });
    throw;
  }
  if (!upload_result_->ok()) return UploadFailed(name);
  host_.CountUploaded();
  JournalEntry accepted = recorded;
  accepted.state = JournalState::kAccepted;
  accepted.system_order_number = upload_result_->SystemOrderNumber;
  // Rides on the archive-named record's sync: a kill before it leaves the
  // order recorded, so unknown, never sent again.
  UpdateJournal([&] { journal_.Put(accepted, false); });
  // The server has the order: it leaves its name before anything else can
  // fail, even the log entry that reports the upload.
  std::unique_ptr<TCommonResult> moved = ArchiveAccepted(accepted);
  log_.WriteAbout(LogLevel::kInfo, PathText(name), "SuccUp");
  return ConfirmAccepted(name, accepted.system_order_number, *moved);
}

OrderFileOutcome OrderRun::UploadFailed(const std::string& name) {
  const TUpResult& upload = *upload_result_;
  if (upload.UploadFate == TUpResult::Fate::kUnknown) {
    SetAsideAtEnd(name, JournalState::kUnknown);
    return FailOrder(name, "ErrUpUnknown", 1, upload);
  }
  // An order the server did not take keeps its name for the next run; one
  // it refused is set aside as refused.
  if (upload.UploadFate == TUpResult::Fate::kNotTaken) {
    UpdateJournal([&] { journal_.Remove(name); });
  } else {
    SetAsideAtEnd(name, JournalState::kRefused);
  }
  return FailOrder(name, "ErrUp", upload.SourceFlag, upload);
}

// Archives an accepted order under a name recorded first; where that cannot
// be done now, sets it aside in place, and the journal has a later run
// archive it, never send it again.
std::unique_ptr<TCommonResult> OrderRun::ArchiveAccepted(const JournalEntry& accepted) {
  JournalEntry named = accepted;
  named.state = JournalState::kArchiveNamed;
  OrderUpload::Archived archived;
  try {
    if (accepted.state != JournalState::kArchiveNamed) named.archive_name = upload_.FreeArchiveName(accepted.order_name);
    // Rides on the next record's sync: a kill in between leaves the order
    // recorded or accepted, so unknown or archived, never sent again.
    journal_.Replace(accepted.name, named, false);
    archived = upload_.MoveToArchive(accepted.name, named.archive_name, false);
  } catch (const std::exception& e) {
    // No record, no rename: the order stays as the journal has it.
    log_.Write(LogLevel::kError, "ErrJournal", PathText(journal_.path()));
    auto failed = std::make_unique<TCommonResult>(catalogue_);
    SetLocalFailure(*failed, e.what());
    return failed;
  }
  if (archived.result->ok()) {
    archived_.push_back(accepted.name);
  } else {
    const JournalState kind =
        archived.changed_after_sending ? JournalState::kChangedAfterSending : JournalState::kAcceptedNotArchived;
    JournalEntry aside = accepted;
    aside.state = kind;
    aside.archive_name.clear();
    if (accepted.name == accepted.order_name || kind == JournalState::kChangedAfterSending) {
      SetAsideNow(accepted.name, aside);
    } else {
      UpdateJournal([&] { journal_.Replace(accepted.name, aside); });
    }
  }
  return std::move(archived.result);
}

// Sets the file name aside now: the journal records its kind and new name
// (entry's state and fields), then the file gets that name. A file already
// set aside keeps the name it has.
void OrderRun::SetAsideNow(const std::string& name, JournalEntry entry) {
  if (IsSetAsideName(name) && name != entry.order_name) {
    entry.name = name;
    UpdateJournal([&] { journal_.Replace(name, entry); });
    return;
  }
  // Not recorded: the file keeps its name, and nothing is sent from it.
  if (!UpdateJournal([&] {
        entry.name = upload_.FreeSetAsideName(name);
        journal_.Replace(name, entry);
      }))
    return;
  // Where the file could not be renamed (Windows renames no file another
  // program holds), the record follows it back to the name it kept.
  std::optional<std::string> got = upload_.RenameInUploadDir(name, entry.name);
  if (!got || *got != entry.name) {
    const std::string recorded = entry.name;
    entry.name = got ? *got : name;
    UpdateJournal([&] { journal_.Replace(recorded, entry); });
  }
}

// The entry the set-aside record gets: the order's own, or one of the content in hand.
void OrderRun::SetAsideAtEnd(const std::string& name, JournalState kind) {
  const JournalEntry* entry = journal_.Find(name);
  JournalEntry aside = entry && entry->state != JournalState::kLeft
                           ? *entry
                           : JournalEntry::Recorded(name, upload_.UpData() ? upload_.UpData()->Content() : std::string_view());
  aside.state = kind;
  file_to_rename_ = name;
  set_aside_entry_ = aside;
}

OrderFileOutcome OrderRun::ConfirmAccepted(const std::string& name, int32_t number, const TCommonResult& moved) {
  if (!moved.ok()) return FailOrder(name, "ErrSent", 1, moved);
  log_.WriteAbout(LogLevel::kInfo, PathText(name), "SuccSent");
  // Archived, but a directory may not hold the change through a crash.
  if (!moved.ResultMessage.empty()) {
    log_.WriteEntry(LogLevel::kError, "ServerMessage", moved.ResultMessage, true, moved.SourceFlag);
  }
  if (number <= 0) {
    TCommonResult unnumbered(catalogue_);
    SetLocalFailure(unnumbered, catalogue_.GetMessage("ErrNoSON") + " " + IntToStr(number));
    return FailOrder(name, "ErrDown", 1, unnumbered);
  }
  std::unique_ptr<TCommonResult> confirmed = confirmations_.DownloadConfirmation(number);
  if (!confirmed->ok()) return FailOrder(name, "ErrDown", confirmed->SourceFlag, *confirmed);
  host_.CountConfirmation();
  log_.WriteAbout(LogLevel::kInfo, PathText(name), "SuccDown");
  log_.Write(LogLevel::kInfo, "SON", IntToStr(number));
  return OrderFileOutcome::kDone;
}

std::string OrderRun::KindText(JournalState kind) const {
  switch (kind) {
    case JournalState::kUnknown:
      return catalogue_.GetMessage("UnknownOutcome");
    case JournalState::kAcceptedNotArchived:
      return catalogue_.GetMessage("KindNotArchived");
    case JournalState::kChangedAfterSending:
      return catalogue_.GetMessage("KindChanged");
    default:
      return catalogue_.GetMessage("KindRefused");
  }
}

// A journal write that fails is reported; the step goes on.
bool OrderRun::UpdateJournal(const std::function<void()>& update) {
  try {
    update();
    return true;
  } catch (const std::exception& e) {
    log_.Write(LogLevel::kError, "ErrJournal", PathText(journal_.path()));
    log_.Write(LogLevel::kError, "ServerMessage", FlattenMessage(e.what()));
    return false;
  }
}

// The order that failed is set aside in place, its kind recorded first.
void OrderRun::SetAsideFailedFile() {
  if (file_to_rename_.empty()) return;
  const std::string name = std::exchange(file_to_rename_, {});
  SetAsideNow(name, set_aside_entry_);
}

// Every set-aside order file of the upload directory with its kind, told by
// the journal's entry whatever the file's name; a file with a set-aside
// name that no entry tells was refused by an earlier version. A run that
// does not upload may have none to read, and one that does told already why
// it cannot (ErrDir, or the failure that ended the upload section).
std::vector<std::pair<std::string, OrderRun::JournalState>> OrderRun::SetAsideFiles() {
  std::vector<std::pair<std::string, JournalState>> files;
  try {
    for (const DirEntry& entry : env_->ListDirectory(settings_.upload_dir)) {
      if (entry.is_directory) continue;
      if (const std::optional<JournalEntry> aside = SetAsideEntryOf(entry.name))
        files.emplace_back(entry.name, aside->state);
    }
  } catch (const EInOutError&) {
    return {};
  }
  std::sort(files.begin(), files.end());
  return files;
}

SetAsideListing OrderRun::ReportSetAside() {
  if (!journal_loaded_) {
    try {
      journal_.Load();
      journal_loaded_ = true;
    } catch (const std::exception&) {
      // Reported by the runs that upload; without it no order is told as unknown.
    }
  }
  SetAsideListing result;
  for (const JournalEntry& entry : journal_.Entries()) {
    if (entry.state == JournalState::kLeft && env_->FileExists(settings_.upload_dir + entry.name))
      result.left.emplace_back(entry.name, entry.since);
  }
  const std::vector<std::pair<std::string, JournalState>> files = SetAsideFiles();
  if (files.empty()) return result;
  std::string listed = IntToStr(static_cast<int32_t>(files.size())) + ":";
  for (const auto& [name, kind] : files) {
    result.all.push_back(name);
    listed += ' ';
    listed += PathText(name);
    listed += " (";
    listed += KindText(kind);
    listed += ')';
    switch (kind) {
      case OrderJournal::State::kUnknown:
        result.unknown_outcome.push_back(name);
        break;
      case OrderJournal::State::kAcceptedNotArchived:
        result.accepted_not_archived.push_back(name);
        break;
      case OrderJournal::State::kChangedAfterSending:
        result.changed_after_sending.push_back(name);
        break;
      default:
        result.refused.push_back(name);
        break;
    }
  }
  log_.Write(LogLevel::kInfo, "SetAside", listed);
  for (const auto& [name, kind] : files) {
    const char* advice = kind == OrderJournal::State::kUnknown                 ? "DoUnknown"
                         : kind == OrderJournal::State::kAcceptedNotArchived ? "DoNotArchived"
                         : kind == OrderJournal::State::kChangedAfterSending ? "DoChanged"
                                                                             : "DoRefused";
    log_.WriteAbout(LogLevel::kInfo, PathText(name), advice);
  }
  return result;
}

}  // namespace tolva
