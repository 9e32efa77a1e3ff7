// The run itself: the upload loop, further confirmations, the optional
// download sections and the summary.
#include <algorithm>
#include <optional>
#include <utility>

#include "app/run_requirements.h"
#include "app/run_state.h"
#include "app/temporary_sweep.h"
#include "app/tolva_main.h"
#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "platform/durable_file.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"
#include "server/tolva_order_classes.h"
#include "server/transport_text.h"

namespace tolva {

namespace {

constexpr char kAdditional[] = "additional order confirmations";
constexpr char kPromotionSection[] = "download promotion";
constexpr char kDeliveryNoteSection[] = "download delivery note";

// The texts of the E: entries from index first on, as one line.
std::string JoinErrorTexts(const TTolvaLog& log, size_t first) {
  const std::vector<std::string>& texts = log.ErrorTexts();
  std::string joined;
  for (size_t i = first; i < texts.size(); ++i) joined += (joined.empty() ? "" : " ") + texts[i];
  return joined;
}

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

void TfrmTolvaMain::Entry(LogLevel level, const char* key, const std::string& argument, bool append,
                          uint8_t code) {
  log_.WriteEntry(level, key, argument, append, code);
}

void TfrmTolvaMain::ProcessRun(const std::string& suffix_letter, uint8_t flags) {
  run_control_.Start(settings_.run_timeout_seconds);
  RunState state(env_, settings_.journal_file);
  state.flags = flags;
  TemporarySweep sweep(env_, settings_.journal_file);
  sweep.Start({settings_.download_dir, settings_.move_dir, ExtractFilePath(settings_.journal_file)});
  try {
    RunSections(suffix_letter, flags, state);
  } catch (const std::exception& e) {
    WriteEscapeSummary(state, e);
    sweep.End();
    throw;
  }
  WriteSummary(state);
  sweep.End();
}

void TfrmTolvaMain::RunSections(const std::string& suffix_letter, uint8_t flags, RunState& state) {
  const bool download_only = (flags & kFlagDownloadOnly) != 0;
  const bool selector_given = suffix_letter != std::string(1, '\0');
  const bool confirmations = download_only || selector_given;
  const bool uploads = selector_given && !download_only;
  const bool downloads = confirmations || (flags & (kFlagPromotions | kFlagDeliveryNotes)) != 0;
  if (confirmations) {
    Entry(LogLevel::kPlain, "StartOT", download_only ? "download only" : suffix_letter, true, 1);
    log_.WriteBlankLine();
  }
  // Not a failure: the entries are all here, the earlier runs' above them.
  if (!log_.RotationFailure().empty()) Entry(LogLevel::kInfo, "LogContinued", log_.RotationFailure(), true, 1);
  if (uploads) state.upload_letter = suffix_letter;
  if (!DirectoriesUsable(uploads, downloads, state)) return;
  if (uploads && !RunUploadSection(suffix_letter, state)) return;
  if (confirmations && (flags & kFlagOrdersOnly) == 0) RunAdditionalConfirmations(state);
  if (flags & kFlagPromotions) {
    state.result.promotions += RunDownloadSection(kPromotionSection, state, [this] { return DownloadPromotions(); });
  }
  if (flags & kFlagDeliveryNotes) {
    state.result.delivery_notes +=
        RunDownloadSection(kDeliveryNoteSection, state, [this] { return DownloadDeliveryNotes(); });
  }
}

// Checked before anything is sent, as --check does: an order must be able to
// leave the upload directory once the server has it, and every download,
// its confirmation too, must be saved.
bool TfrmTolvaMain::DirectoriesUsable(bool uploads, bool downloads, RunState& state) {
  for (const DirectoryNeed& need : DirectoryNeeds(settings_, uploads, downloads)) {
    int error_number = CheckNeed(env_, need);
    if (error_number == 0) continue;
    BeginItem(state, need.dir);
    Entry(LogLevel::kError, "ErrDir", PathText(need.dir), true, 1);
    Entry(LogLevel::kError, "ServerMessage", SystemErrorText(error_number), true, 1);
    EndItem(state);
    return false;
  }
  return true;
}

void TfrmTolvaMain::RunAdditionalConfirmations(RunState& state) {
  BeginItem(state, kAdditional);
  Entry(LogLevel::kInfo, "StartProc", kAdditional, true, 1);
  int32_t additional = 0;
  std::unique_ptr<TCommonResult> record = DownloadConfirmation(0);
  while (record->ResultCode != 0) {
    Entry(LogLevel::kInfo, "SuccDown", kAdditional, false, 1);
    Entry(LogLevel::kInfo, "SON", IntToStr(LastOrderNumber()), true, 1);
    ++additional;
    ++state.handled;
    ++state.result.confirmations;
    record = DownloadConfirmation(0);
  }
  if (!record->ResultMessage.empty()) {
    Entry(LogLevel::kError, "ServerMessage", record->ResultMessage, true, record->SourceFlag);
  } else if (additional == 0) {
    Entry(LogLevel::kInfo, "No", kAdditional, true, 1);
  }
  Entry(LogLevel::kInfo, "EndProc", kAdditional, true, 1);
  EndItem(state);
}

int32_t TfrmTolvaMain::RunDownloadSection(const char* section, RunState& state,
                                          const std::function<int32_t()>& download) {
  BeginItem(state, section);
  log_.WriteBlankLine();
  Entry(LogLevel::kInfo, "StartProc", section, true, 1);
  int32_t saved = download();
  Entry(LogLevel::kInfo, "EndProc", section, true, 1);
  EndItem(state);
  return saved;
}

void TfrmTolvaMain::WriteSummary(RunState& state) {
  state.upload.reset();
  RunResult& result = state.result;
  if (result.failed && !state.file_to_rename.empty()) SetAsideFailedFile(state);
  result.pending = PendingOrderFiles(state);
  ReportSetAside(state);
  last_run_ = result;
  if (result.failed) {
    log_.WriteBlankLine();
    Entry(LogLevel::kPlain, "OrdPending", IntToStr(result.pending), false, 1);
    Entry(LogLevel::kPlain, "ErrOn", PathText(result.failed_item), true, 1);
  } else {
    log_.WriteBlankLine();
    Entry(LogLevel::kPlain, "OrdComplete", IntToStr(state.handled), false, 1);
    Entry(LogLevel::kPlain, "NoErr", "", true, 1);
  }
}

// An order the server may have keeps its journal entry under its new name,
// so that it is listed as such until someone deals with it.
void TfrmTolvaMain::SetAsideFailedFile(RunState& state) {
  const std::string name = std::exchange(state.file_to_rename, {});
  std::optional<std::string> new_name = upload_.SetAside(name);
  const OrderJournal::Entry* entry = state.journal.Find(name);
  if (!new_name || !entry) return;
  OrderJournal::Entry unknown = *entry;
  unknown.state = OrderJournal::State::kUnknown;
  unknown.name = *new_name;
  UpdateJournal(state, [&] { state.journal.Replace(name, unknown); });
}

// The set-aside order files of the upload directory. A run that does not
// upload may have none to read, and one that does told already why it
// cannot (ErrDir, or the failure that ended the upload section).
std::vector<std::string> TfrmTolvaMain::SetAsideNames() {
  std::vector<std::string> names;
  try {
    for (const DirEntry& entry : env_->ListDirectory(settings_.upload_dir)) {
      if (!entry.is_directory && IsSetAsideName(entry.name)) names.push_back(entry.name);
    }
  } catch (const EInOutError&) {
    return {};
  }
  return names;
}

void TfrmTolvaMain::ReportSetAside(RunState& state) {
  if (!state.journal_loaded) {
    try {
      state.journal.Load();
      state.journal_loaded = true;
    } catch (const EJournalDamaged&) {
      // Reported by the runs that upload; without it no order is told as unknown.
    }
  }
  std::vector<std::string> parked = SetAsideNames();
  if (parked.empty()) return;
  std::sort(parked.begin(), parked.end());
  std::string listed = IntToStr(static_cast<int32_t>(parked.size())) + ":";
  for (const std::string& name : parked) {
    const OrderJournal::Entry* entry = state.journal.Find(name);
    const bool unknown = entry && entry->state == OrderJournal::State::kUnknown;
    if (unknown) state.result.unknown_outcome.push_back(name);
    listed += " " + PathText(name) + (unknown ? " (" + catalogue_.GetMessage("UnknownOutcome") + ")" : "");
  }
  state.result.parked = std::move(parked);
  Entry(LogLevel::kInfo, "SetAside", listed, true, 1);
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
  result.pending = PendingOrderFiles(state);
  last_run_ = result;
  try {
    Entry(LogLevel::kError, "ErrAbort", message, true, 1);
    WriteSummary(state);
  } catch (const std::exception&) {
    // The log itself may be what failed; the report of the escaped failure,
    // the exit code and the status still tell the outcome.
  }
}

}  // namespace tolva
