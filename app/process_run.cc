// The run itself: the upload loop, further confirmations, the optional
// download sections and the summary.
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "app/run_requirements.h"
#include "app/run_state.h"
#include "app/temporary_sweep.h"
#include "app/tolva_main.h"
#include "downloads/document_loop.h"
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

namespace {

// The run's state as the order path sees it.
class RunStateHost final : public OrderRunHost {
 public:
  RunStateHost(RunState& state, std::function<void(const std::string&)> begin, std::function<void()> end)
      : state_(state), begin_(std::move(begin)), end_(std::move(end)) {}
  void BeginItem(const std::string& item) override { begin_(item); }
  void EndItem() override { end_(); }
  void CountHandled() override { ++state_.handled; }
  void CountUploaded() override { ++state_.result.uploaded; }
  void CountConfirmation() override { ++state_.result.confirmations; }

 private:
  RunState& state_;
  std::function<void(const std::string&)> begin_;
  std::function<void()> end_;
};

}  // namespace

void TfrmTolvaMain::ProcessRun(std::optional<char> suffix_letter, RunOptions options) {
  run_control_.Start(settings_.run_timeout_seconds);
  RunState state;
  RunStateHost host(state, [&](const std::string& item) { BeginItem(state, item); }, [&] { EndItem(state); });
  OrderRun orders(RunContext{env_, settings_, transport_, log_}, run_control_, upload_, confirmations_, host);
  state.orders = &orders;
  TemporarySweep sweep(env_, settings_.journal_file);
  sweep.Start({settings_.download_dir, settings_.move_dir, ExtractFilePath(settings_.journal_file)});
  try {
    RunSections(suffix_letter, options, state);
  } catch (const std::exception& e) {
    WriteEscapeSummary(state, e);
    sweep.End();
    throw;
  }
  WriteSummary(state);
  sweep.End();
}

void TfrmTolvaMain::RunSections(std::optional<char> letter_given, RunOptions options, RunState& state) {
  std::optional<char> suffix_letter = letter_given;
  if (decision_) {
    const SetAsideDecision decision = *std::exchange(decision_, std::nullopt);
    if (!state.orders->CarryOutDecision(decision, suffix_letter)) return;
  }
  const bool download_only = options.download_only;
  const bool selector_given = suffix_letter.has_value();
  const bool confirmations = download_only || selector_given;
  const bool uploads = selector_given && !download_only;
  const bool downloads = confirmations || options.promotions || options.delivery_notes;
  if (confirmations) {
    log_.Write(LogLevel::kPlain, "StartOT", download_only ? "download only" : std::string(1, *suffix_letter));
    log_.WriteBlankLine();
  }
  // Not a failure: the entries are all here, the earlier runs' above them.
  if (!log_.RotationFailure().empty()) log_.Write(LogLevel::kInfo, "LogContinued", log_.RotationFailure());
  if (uploads) state.orders->SetUploadLetter(*suffix_letter);
  if (!DirectoriesUsable(uploads, downloads, state)) return;
  // The watching client's order runs leave a file not yet settled to its
  // next look, which comes once the file's own wait is over.
  const SettleWait wait = options.orders_only ? SettleWait::kLeave : SettleWait::kWaitOnce;
  if (uploads && !state.orders->RunUploadSection(wait)) return;
  if (confirmations && !options.orders_only) RunAdditionalConfirmations(state);
  if (options.promotions) {
    state.result.promotions += RunDownloadSection(kPromotionSection, state, [this] { return DownloadPromotions(); });
  }
  if (options.delivery_notes) {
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
    log_.Write(LogLevel::kError, "ErrDir", PathText(need.dir));
    log_.Write(LogLevel::kError, "ServerMessage", SystemErrorText(error_number));
    EndItem(state);
    return false;
  }
  return true;
}

void TfrmTolvaMain::RunAdditionalConfirmations(RunState& state) {
  BeginItem(state, kAdditional);
  log_.Write(LogLevel::kInfo, "StartProc", kAdditional);
  int32_t additional = 0;
  const int32_t most = settings_.max_documents_per_section;
  std::unique_ptr<TCommonResult> record = DownloadConfirmation(0);
  while (record->ok()) {
    log_.WriteAbout(LogLevel::kInfo, kAdditional, "SuccDown");
    log_.Write(LogLevel::kInfo, "SON", IntToStr(LastOrderNumber()));
    ++additional;
    ++state.handled;
    ++state.result.confirmations;
    if (SectionFull(additional, most)) break;
    record = DownloadConfirmation(0);
  }
  if (SectionFull(additional, most)) {
    log_.Write(LogLevel::kError, "ErrSectionFull", IntToStr(most));
  } else if (!record->ResultMessage.empty()) {
    log_.WriteEntry(LogLevel::kError, "ServerMessage", record->ResultMessage, true, record->SourceFlag);
  } else if (additional == 0) {
    log_.Write(LogLevel::kInfo, "No", kAdditional);
  }
  log_.Write(LogLevel::kInfo, "EndProc", kAdditional);
  EndItem(state);
}

int32_t TfrmTolvaMain::RunDownloadSection(const char* section, RunState& state,
                                          const std::function<int32_t()>& download) {
  BeginItem(state, section);
  log_.WriteBlankLine();
  log_.Write(LogLevel::kInfo, "StartProc", section);
  int32_t saved = download();
  log_.Write(LogLevel::kInfo, "EndProc", section);
  EndItem(state);
  return saved;
}

void TfrmTolvaMain::WriteSummary(RunState& state) {
  state.orders->ReleaseUpload();
  RunResult& result = state.result;
  if (result.failed) state.orders->SetAsideFailedFile();
  result.pending = state.orders->PendingOrderFiles();
  SetAsideListing listing = state.orders->ReportSetAside();
  result.parked = std::move(listing.all);
  result.refused = std::move(listing.refused);
  result.unknown_outcome = std::move(listing.unknown_outcome);
  result.accepted_not_archived = std::move(listing.accepted_not_archived);
  result.changed_after_sending = std::move(listing.changed_after_sending);
  for (auto& [name, since] : listing.left) result.left.push_back({std::move(name), since});
  last_run_ = result;
  if (result.failed) {
    log_.WriteBlankLine();
    log_.WriteAbout(LogLevel::kPlain, IntToStr(result.pending), "OrdPending");
    log_.Write(LogLevel::kPlain, "ErrOn", PathText(result.failed_item));
  } else {
    log_.WriteBlankLine();
    log_.WriteAbout(LogLevel::kPlain, IntToStr(state.handled), "OrdComplete");
    log_.Write(LogLevel::kPlain, "NoErr");
  }
}

// A failure that escapes the run still ends with a summary that reports it.
// The order file in hand keeps its name: it may be one that another program
// is still writing, to be taken up by the next run.
void TfrmTolvaMain::WriteEscapeSummary(RunState& state, const std::exception& failure) {
  const std::string message = FlattenMessage(failure.what());
  state.orders->KeepFileInHand();
  RunResult& result = state.result;
  if (!result.failed) {
    result.failed = true;
    result.failed_item = state.item_in_hand;
    std::string earlier = JoinErrorTexts(log_, state.errors_before_item);
    result.first_error = earlier.empty() ? message : earlier + " " + message;
  }
  result.pending = state.orders->PendingOrderFiles();
  last_run_ = result;
  try {
    log_.Write(LogLevel::kError, "ErrAbort", message);
    WriteSummary(state);
  } catch (const std::exception&) {
    // The log itself may be what failed; the report of the escaped failure,
    // the exit code and the status still tell the outcome.
  }
}

}  // namespace tolva
