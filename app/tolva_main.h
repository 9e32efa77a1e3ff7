#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/run_result.h"
#include "app/tolva_types.h"
#include "downloads/delivery_notes.h"
#include "downloads/promotions.h"
#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "net/http_client.h"
#include "orders/order_confirmations.h"
#include "orders/order_journal.h"
#include "orders/order_run.h"
#include "orders/order_upload.h"
#include "platform/application.h"
#include "platform/env.h"
#include "server/request_transport.h"
#include "server/run_control.h"
#include "settings/settings.h"

namespace tolva {

struct RunState;
enum class OrderFileOutcome;

// The run's one object. It reads the settings, owns the run log, and runs
// the sections in order; the work of each is done by a unit it hands what
// that unit needs (the transport, the Env, the log, the settings).
class TfrmTolvaMain {
 public:
  // catalogue gives every text of the log and the records (not owned; its
  // language is set from the settings). log_echo, when set, also shows every
  // log entry (not owned).
  TfrmTolvaMain(TApplication& application, Env* env, std::unique_ptr<HttpClient> http,
                TTolvaMessages& catalogue, WritableFile* log_echo = nullptr);
  ~TfrmTolvaMain();
  TfrmTolvaMain(const TfrmTolvaMain&) = delete;
  TfrmTolvaMain& operator=(const TfrmTolvaMain&) = delete;

  // --- Client run (app/) ---
  // False when the settings could not be read (the run did not start).
  // ERunAsOwner when this user may not run this installation at all.
  bool RunClient(std::optional<char> suffix_letter, RunOptions options);
  bool LoadSettings();
  std::string GetSettingsFileName() const;
  std::string GetClientFileName() const;
  void SetLogFileName(const std::string& name);
  void SetLanguage(const std::string& language);
  void ProcessRun(std::optional<char> suffix_letter, RunOptions options);
  // The operator's decision on a set-aside order file, made at the start of
  // the next ProcessRun (logged and journaled there); a resend without a
  // selector runs with the order's own.
  void DecideSetAside(const SetAsideDecision& decision) { decision_ = decision; }
  // The outcome of the last ProcessRun, also when a failure escaped it, or
  // of LoadSettings when the settings could not be read.
  const RunResult& LastRun() const { return last_run_; }
  // True when the run did not start because another run holds the lock.
  bool StartRefused() const { return log_.StartRefused(); }
  // An E: entry after the run, in the log that stays open until the form
  // ends: a failure of what follows the run, such as the status file.
  void ReportAfterRun(const std::string& message);
  const Settings& GetSettings() const { return settings_; }

  // --- Order upload and archiving (orders/) ---
  void LoadSettledFile(const std::string& file_name, const FileState& settled) {
    upload_.LoadSettledFile(file_name, settled);
  }
  void LoadSetAsideFile(const std::string& file_name) { upload_.LoadSetAsideFile(file_name); }
  std::unique_ptr<TUpResult> UploadOrder(const TUpData& up_data) { return upload_.UploadOrder(up_data); }

  // --- Order confirmations (orders/) ---
  std::unique_ptr<TCommonResult> DownloadConfirmation(int32_t number) {
    return confirmations_.DownloadConfirmation(number);
  }

  // --- Promotions and delivery notes (downloads/) ---
  // Both download loops return how many documents they saved and confirmed.
  int32_t DownloadPromotions() { return promotions_.DownloadPromotions(); }
  int32_t DownloadDeliveryNotes() { return delivery_notes_.DownloadDeliveryNotes(); }

  // Releases the current order file object.
  void FormDestroy() { upload_.ReleaseUpData(); }

  const TUpData* UpData() const { return upload_.UpData(); }
  int32_t LastOrderNumber() const { return confirmations_.LastOrderNumber(); }
  // The status file's full path from the settings; empty for none.
  const std::string& StatusFileName() const { return settings_.status_file; }

 private:
  // Steps of ProcessRun (app/process_run.cc).
  void RunSections(std::optional<char> suffix_letter, RunOptions options, RunState& state);
  bool DirectoriesUsable(bool uploads, bool downloads, RunState& state);
  void RunAdditionalConfirmations(RunState& state);
  int32_t RunDownloadSection(const char* section, RunState& state, const std::function<int32_t()>& download);
  void BeginItem(RunState& state, const std::string& item);
  void EndItem(RunState& state);
  void WriteSummary(RunState& state);
  void WriteEscapeSummary(RunState& state, const std::exception& failure);

  TApplication& application_;
  Env* env_;
  TTolvaMessages& catalogue_;
  std::unique_ptr<HttpClient> http_;
  // A settings error as an E: entry of the log opened before it.
  void LogSettingsError(const std::string& message);
  Settings settings_;
  TTolvaLog log_;
  bool log_open_ = false;  // this run opened the log and holds its lock
  RunControl run_control_;
  RequestTransport transport_;
  OrderUpload upload_;
  OrderConfirmations confirmations_;
  PromotionDownloads promotions_;
  DeliveryNoteDownloads delivery_notes_;
  RunResult last_run_;
  std::optional<SetAsideDecision> decision_;
};

}  // namespace tolva
