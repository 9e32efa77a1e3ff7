// The run itself: the upload loop, further confirmations, the optional
// download sections and the summary.
#include <algorithm>

#include "app/tolva_main.h"
#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "platform/durable_file.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "server/tolva_order_classes.h"
#include "server/transport_text.h"

namespace tolva {

namespace {

constexpr char kAdditional[] = "additional order confirmations";
constexpr char kPromotionSection[] = "download promotion";
constexpr char kDeliveryNoteSection[] = "download delivery note";

// "*_" + letter + ".txt", matched ignoring case.
bool MatchesOrderPattern(const std::string& name, const std::string& suffix_letter) {
  std::string ending = "_" + suffix_letter + ".txt";
  return name.size() >= ending.size() && SameText(name.substr(name.size() - ending.size()), ending);
}

// A directory with no other attribute is passed over; anything else is taken
// up as an order file.
bool IsPlainDirectory(const DirEntry& entry) {
  return entry.is_directory && !entry.hidden && !entry.read_only;
}

// The texts of the E: entries from index first on, as one line.
std::string JoinErrorTexts(const TTolvaLog& log, size_t first) {
  const std::vector<std::string>& texts = log.ErrorTexts();
  std::string joined;
  for (size_t i = first; i < texts.size(); ++i) joined += (joined.empty() ? "" : " ") + texts[i];
  return joined;
}

}  // namespace

// What the run has done so far. A step (an order file, the further
// confirmations, a download section) has failed when it wrote an E: entry;
// the first such step is the one the summary names.
struct RunState {
  int64_t found = 0;
  int64_t handled = 0;
  std::string item_in_hand;
  size_t errors_before_item = 0;
  std::string file_to_rename;  // the order file that failed, renamed in place at the end
  std::unique_ptr<TUpResult> upload;
  RunResult result;
};

enum class OrderFileOutcome { kDone, kLeftForNextRun, kFailed };

namespace {

int64_t PendingCount(const RunState& state) { return std::max<int64_t>(0, state.found - state.handled); }

}  // namespace

void TfrmTolvaMain::BeginItem(RunState& state, const std::string& item) {
  state.item_in_hand = item;
  state.errors_before_item = log_.ErrorTexts().size();
}

void TfrmTolvaMain::EndItem(RunState& state) {
  if (state.result.failed || log_.ErrorTexts().size() == state.errors_before_item) return;
  state.result.failed = true;
  state.result.failed_item = state.item_in_hand;
  state.result.first_error = JoinErrorTexts(log_, state.errors_before_item);
}

void TfrmTolvaMain::Entry(uint8_t level, const char* key, const std::string& argument, bool append,
                          uint8_t code) {
  log_.WriteEntry(level, key, argument, append, code);
}

std::vector<DirEntry> TfrmTolvaMain::FindOrderFiles(const std::string& suffix_letter) {
  std::vector<DirEntry> entries = env_->ListDirectory(settings_.upload_dir);
  std::erase_if(entries, [&](const DirEntry& e) { return !MatchesOrderPattern(e.name, suffix_letter); });
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

void TfrmTolvaMain::ProcessRun(const std::string& suffix_letter, uint8_t flags) {
  run_control_.Start(settings_.run_timeout_seconds);
  RunState state;
  for (const std::string& dir : {settings_.download_dir, settings_.move_dir}) RemoveStaleTemporaries(env_, dir);
  try {
    RunSections(suffix_letter, flags, state);
  } catch (const std::exception& e) {
    WriteEscapeSummary(state, e);
    throw;
  }
  WriteSummary(state);
}

void TfrmTolvaMain::RunSections(const std::string& suffix_letter, uint8_t flags, RunState& state) {
  const bool download_only = (flags & kFlagDownloadOnly) != 0;
  const bool selector_given = suffix_letter != std::string(1, '\0');
  const bool confirmations = download_only || selector_given;
  const bool uploads = selector_given && !download_only;
  const bool downloads = confirmations || (flags & (kFlagPromotions | kFlagDeliveryNotes)) != 0;
  if (confirmations) {
    Entry(0, "StartOT", download_only ? "download only" : suffix_letter, true, 1);
    log_.WriteBlankLine();
  }
  if (!DirectoriesUsable(uploads, downloads, state)) return;
  if (uploads && !RunUploadSection(suffix_letter, state)) return;
  if (confirmations) RunAdditionalConfirmations(state);
  if (flags & kFlagPromotions) {
    state.result.promotions += RunDownloadSection(kPromotionSection, state, [this] { return DownloadPromotions(); });
  }
  if (flags & kFlagDeliveryNotes) {
    state.result.delivery_notes +=
        RunDownloadSection(kDeliveryNoteSection, state, [this] { return DownloadDeliveryNotes(); });
  }
}

// Checked before anything is sent: an order must be able to leave the upload
// directory once the server has it, and its confirmation must find the
// download directory.
bool TfrmTolvaMain::DirectoriesUsable(bool uploads, bool downloads, RunState& state) {
  struct Need {
    const std::string* dir;
    bool writable;
  };
  std::vector<Need> needs;
  if (uploads) needs.insert(needs.end(), {{&settings_.upload_dir, true}, {&settings_.move_dir, true}});
  if (downloads) needs.push_back({&settings_.download_dir, false});
  for (const Need& need : needs) {
    int error_number = env_->CheckDirectory(*need.dir, need.writable);
    if (error_number == 0) continue;
    BeginItem(state, *need.dir);
    Entry(2, "ErrDir", *need.dir, true, 1);
    Entry(2, "ServerMessage", SystemErrorText(error_number), true, 1);
    EndItem(state);
    return false;
  }
  return true;
}

bool TfrmTolvaMain::RunUploadSection(const std::string& suffix_letter, RunState& state) {
  // One listing serves both the count for the summary and the loop, so the
  // two cannot disagree when the local system adds files meanwhile.
  std::vector<DirEntry> order_files = FindOrderFiles(suffix_letter);
  state.found = static_cast<int64_t>(order_files.size());
  for (const DirEntry& entry : order_files) {
    if (IsPlainDirectory(entry)) {
      ++state.handled;
      continue;
    }
    run_control_.StopIfDue();
    BeginItem(state, entry.name);
    OrderFileOutcome outcome = ProcessOrderFile(entry.name, state);
    EndItem(state);
    if (outcome == OrderFileOutcome::kFailed) return false;
    if (outcome == OrderFileOutcome::kDone) ++state.handled;
  }
  return true;
}

OrderFileOutcome TfrmTolvaMain::ProcessOrderFile(const std::string& name, RunState& state) {
  Entry(1, "StartProc", name, true, 1);
  auto write_closing = [&] {
    Entry(1, "EndProc", name, true, 1);
    log_.WriteBlankLine();
  };
  OrderFileOutcome outcome;
  try {
    outcome = UploadArchiveConfirm(name, state);
  } catch (...) {
    state.upload.reset();
    write_closing();
    throw;
  }
  state.upload.reset();
  write_closing();
  return outcome;
}

OrderFileOutcome TfrmTolvaMain::UploadArchiveConfirm(const std::string& name, RunState& state) {
  auto fail = [&](const char* key, uint8_t key_code, const TServerResult& record) {
    Entry(2, key, name, false, key_code);
    Entry(2, "ServerMessage", record.ResultMessage, true, record.SourceFlag);
    return OrderFileOutcome::kFailed;
  };

  try {
    LoadUploadFile(name);
  } catch (const EFileBusy& e) {
    Entry(1, "FileLeft", name, false, 1);
    Entry(1, "ServerMessage", FlattenMessage(e.what()), true, 1);
    return OrderFileOutcome::kLeftForNextRun;
  } catch (const EFileUnusable& e) {
    TCommonResult refused(catalogue_);
    SetLocalFailure(refused, e.what());
    state.file_to_rename = name;
    return fail("ErrUp", 1, refused);
  }
  state.upload = std::make_unique<TUpResult>(catalogue_);
  if (UpData()->LineCount == 0) {
    SetLocalFailure(*state.upload, catalogue_.GetMessage("ErrNoLines"));
  } else {
    state.upload = UploadOrder(*UpData());
  }
  if (state.upload->ResultCode == 0) {
    // An order that never reached the server keeps its name for the next run.
    if (!state.upload->RequestNeverSent) state.file_to_rename = name;
    return fail("ErrUp", state.upload->SourceFlag, *state.upload);
  }
  ++state.result.uploaded;
  // The server has the order: it leaves its name before anything else can
  // fail, even the log entry that reports the upload.
  std::unique_ptr<TCommonResult> moved = MoveUploadFile(name);
  if (moved->ResultCode == 0) RenameFailedFile(name);
  Entry(1, "SuccUp", name, false, 1);
  if (moved->ResultCode == 0) return fail("ErrSent", 1, *moved);
  Entry(1, "SuccSent", name, false, 1);

  const int32_t number = state.upload->SystemOrderNumber;
  if (number <= 0) {
    TCommonResult unnumbered(catalogue_);
    SetLocalFailure(unnumbered, catalogue_.GetMessage("ErrNoSON") + " " + IntToStr(number));
    return fail("ErrDown", 1, unnumbered);
  }
  std::unique_ptr<TCommonResult> confirmed = DownloadConfirmation(number);
  if (confirmed->ResultCode == 0) return fail("ErrDown", confirmed->SourceFlag, *confirmed);
  ++state.result.confirmations;
  Entry(1, "SuccDown", name, false, 1);
  Entry(1, "SON", IntToStr(number), true, 1);
  return OrderFileOutcome::kDone;
}

void TfrmTolvaMain::RunAdditionalConfirmations(RunState& state) {
  BeginItem(state, kAdditional);
  Entry(1, "StartProc", kAdditional, true, 1);
  int32_t additional = 0;
  std::unique_ptr<TCommonResult> record = DownloadConfirmation(0);
  while (record->ResultCode != 0) {
    Entry(1, "SuccDown", kAdditional, false, 1);
    Entry(1, "SON", IntToStr(LastOrderNumber()), true, 1);
    ++additional;
    ++state.handled;
    ++state.result.confirmations;
    record = DownloadConfirmation(0);
  }
  if (!record->ResultMessage.empty()) {
    Entry(2, "ServerMessage", record->ResultMessage, true, record->SourceFlag);
  } else if (additional == 0) {
    Entry(1, "No", kAdditional, true, 1);
  }
  Entry(1, "EndProc", kAdditional, true, 1);
  EndItem(state);
}

int32_t TfrmTolvaMain::RunDownloadSection(const char* section, RunState& state,
                                          const std::function<int32_t()>& download) {
  BeginItem(state, section);
  log_.WriteBlankLine();
  Entry(1, "StartProc", section, true, 1);
  int32_t saved = download();
  Entry(1, "EndProc", section, true, 1);
  EndItem(state);
  return saved;
}

void TfrmTolvaMain::WriteSummary(RunState& state) {
  state.upload.reset();
  RunResult& result = state.result;
  result.pending = PendingCount(state);
  last_run_ = result;
  if (result.failed) {
    if (!state.file_to_rename.empty()) RenameFailedFile(state.file_to_rename);
    log_.WriteBlankLine();
    Entry(0, "OrdPending", IntToStr(result.pending), false, 1);
    Entry(0, "ErrOn", result.failed_item, true, 1);
  } else {
    log_.WriteBlankLine();
    Entry(0, "OrdComplete", IntToStr(state.handled), false, 1);
    Entry(0, "NoErr", "", true, 1);
  }
}

// A failure that escapes the run still ends with a summary that reports it.
// The order file in hand keeps its name: it may be one that another program
// is still writing, to be taken up by the next run.
void TfrmTolvaMain::WriteEscapeSummary(RunState& state, const std::exception& failure) {
  const std::string message = FlattenMessage(failure.what());
  state.file_to_rename.clear();
  RunResult& result = state.result;
  if (!result.failed) {
    result.failed = true;
    result.failed_item = state.item_in_hand;
    std::string earlier = JoinErrorTexts(log_, state.errors_before_item);
    result.first_error = earlier.empty() ? message : earlier + " " + message;
  }
  result.pending = PendingCount(state);
  last_run_ = result;
  try {
    Entry(2, "ErrAbort", message, true, 1);
    WriteSummary(state);
  } catch (const std::exception&) {
    // The log itself may be what failed; the report of the escaped failure,
    // the exit code and the status still tell the outcome.
  }
}

}  // namespace tolva
