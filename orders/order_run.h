#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messages/tolva_log.h"
#include "orders/order_confirmations.h"
#include "orders/order_journal.h"
#include "orders/order_settle.h"
#include "orders/order_upload.h"
#include "orders/upload_dir_lock.h"
#include "orders/set_aside_decision.h"
#include "server/run_context.h"
#include "server/run_control.h"
#include "server/tolva_order_classes.h"

namespace tolva {

// What the order path tells the run around it: the item in hand (a step
// whose E: entries make the run's failure), and what it counted.
class OrderRunHost {
 public:
  virtual ~OrderRunHost() = default;
  virtual void BeginItem(const std::string& item) = 0;
  virtual void EndItem() = 0;
  virtual void CountHandled() = 0;
  virtual void CountUploaded() = 0;
  virtual void CountConfirmation() = 0;
};

// The set-aside order files of the upload directory, by kind, as a run ends.
struct SetAsideListing {
  std::vector<std::string> all, refused, unknown_outcome, accepted_not_archived, changed_after_sending;
  // Order files still being written, with since when runs leave them.
  std::vector<std::pair<std::string, int64_t>> left;
};

enum class OrderFileOutcome { kDone, kLeftForNextRun, kFailed };

// An order's whole way in one run: the operator's decision, the journal, the
// listing and settle look, the upload, the archive, the set-aside and the
// confirmation of each order file of the selector, and at the end the
// listing of every set-aside file. Its state lives in the journal alone.
class OrderRun {
 public:
  OrderRun(const RunContext& context, RunControl& run_control, OrderUpload& upload,
           OrderConfirmations& confirmations, OrderRunHost& host);

  // Carries out the decision first; false (with an E: entry saying why)
  // when it cannot. A resend without a selector takes the order's own.
  bool CarryOutDecision(const SetAsideDecision& decision, std::optional<char>& suffix_letter);
  // The upload section of the selector set by SetUploadLetter; false when an
  // order file failed, which ends the run.
  bool RunUploadSection(SettleWait wait);
  // The selector of a run that uploads, set before anything can fail.
  void SetUploadLetter(char suffix_letter) { letter_ = std::string(1, suffix_letter); }
  // The selector's order files still in the upload directory (none without a
  // selector): what is left for a later run.
  int64_t PendingOrderFiles();
  // The order file that failed is set aside at the end of a failed run; a
  // failure that escapes the run leaves the file in hand under its name.
  void SetAsideFailedFile();
  void KeepFileInHand() { file_to_rename_.clear(); }
  // The I: entries that list every set-aside file with its kind and what to
  // do with each; the same by kind.
  SetAsideListing ReportSetAside();
  // Drops what the order in hand held of its upload.
  void ReleaseUpload() { upload_result_.reset(); }

 private:
  using JournalEntry = OrderJournal::Entry;
  using JournalState = OrderJournal::State;

  std::vector<DirEntry> FindOrderFiles(const std::string& suffix_letter);
  std::unique_ptr<UploadDirLock> LockUploadDir();
  bool RunOrderFiles(SettleWait wait);
  void FinishArchived();
  bool JournalUsable();
  std::optional<JournalEntry> SetAsideEntryOf(const std::string& name) const;
  std::string RefusalOfDecision(const SetAsideDecision& decision, const JournalEntry* entry);
  bool Resend(const JournalEntry& entry);
  bool MarkSent(const JournalEntry& entry);
  std::optional<std::string> LocateSetAside(const JournalEntry& entry);
  bool CompleteSetAsideOrders();
  bool RunOrderItem(const std::string& name, const std::function<void()>& load);
  OrderFileOutcome ProcessOrderFile(const std::string& name, const std::function<void()>& load);
  OrderFileOutcome UploadArchiveConfirm(const std::string& name, const std::function<void()>& load);
  OrderFileOutcome PassOverUnusable(const std::string& name, const EFileUnusable& unusable);
  OrderFileOutcome SetAsideAgain(JournalEntry aside);
  OrderFileOutcome LeaveForNextRun(const std::string& name, const EFileBusy& busy);
  OrderFileOutcome ResumeOrder(JournalEntry entry);
  OrderFileOutcome SetAsideUnknown(const std::string& name);
  OrderFileOutcome UploadNewOrder(const std::string& name);
  OrderFileOutcome UploadFailed(const std::string& name);
  std::unique_ptr<TCommonResult> ArchiveAccepted(const JournalEntry& accepted);
  void SetAsideNow(const std::string& name, JournalEntry entry);
  void SetAsideAtEnd(const std::string& name, JournalState kind);
  OrderFileOutcome ConfirmAccepted(const std::string& name, int32_t number, const TCommonResult& moved);
  OrderFileOutcome FailWithoutStopping(const std::string& name, const std::exception& failure);
  OrderFileOutcome FailOrder(const std::string& name, const char* key, uint8_t key_code, const TServerResult& record);
  bool UpdateJournal(const std::function<void()>& update);
  std::vector<std::pair<std::string, JournalState>> SetAsideFiles();
  std::string KindText(JournalState kind) const;

  Env* env_;
  const Settings& settings_;
  const TTolvaMessages& catalogue_;
  TTolvaLog& log_;
  RunControl& run_control_;
  OrderUpload& upload_;
  OrderConfirmations& confirmations_;
  OrderRunHost& host_;
  OrderJournal journal_;
  bool journal_loaded_ = false;
  std::string letter_;  // the selector of a run that uploads, as the order pattern takes it
  std::unique_ptr<TUpResult> upload_result_;
  std::vector<std::string> archived_;  // archived in this run, their entries finished at its end
  std::string file_to_rename_;      // the order file that failed, set aside in place at the end
  JournalEntry set_aside_entry_;    // its record once set aside: kind and content
};

}  // namespace tolva
