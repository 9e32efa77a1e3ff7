#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/run_result.h"
#include "app/tolva_types.h"
#include "net/http_client.h"
#include "platform/application.h"
#include "platform/env.h"
#include "platform/form.h"
#include "platform/string_list.h"

namespace tolva {

class TCommonResult;
class TUpData;
class TUpResult;
class TSONResult;
class TOCResult;
class TPromoResult;
class TDNResult;
class TDocumentLines;
struct RunState;
enum class OrderFileOutcome;


inline constexpr char kSettingsFileName[] = "TolvaSettings.properties";
inline constexpr char kClientFileName[] = "TolvaClient.properties";

// The one object that holds a run's state: the settings, the HTTP client, the
// order file in hand and the last system order number. All run logic is its
// operations; they are defined in app/, server/, orders/ and downloads/.
class TfrmTolvaMain : public TForm {
 public:
  // log_echo, when set, also shows every log entry (not owned).
  TfrmTolvaMain(TApplication& application, Env* env, std::unique_ptr<HttpClient> http,
                WritableFile* log_echo = nullptr);
  ~TfrmTolvaMain() override;

  // --- Client run (app/) ---
  // False when the settings could not be read (the run did not start).
  bool RunClient(const std::string& suffix_letter, uint8_t flags);
  bool LoadSettings();
  std::string GetSettingsFileName() const;
  std::string GetClientFileName() const;
  void SetLogFileName(const std::string& name);
  void SetLanguage(const std::string& language);
  void SetUploadDir(const std::string& dir);
  void SetMoveDir(const std::string& dir);
  void SetDownloadDir(const std::string& dir);
  void SetHost(const std::string& host);
  void ProcessRun(const std::string& suffix_letter, uint8_t flags);
  // The outcome of the last ProcessRun, also when a failure escaped it.
  const RunResult& LastRun() const { return last_run_; }

  // --- Request transport (server/) ---
  std::string GetBaseURL() const;
  // Appends the four login fields with expert code index; nothing without a list.
  void AddLoginParams(TStringList* list, uint8_t index) const;
  // The login fields with expert code index, followed by extra.
  TStringList LoginFields(uint8_t index, std::initializer_list<std::string> extra = {}) const;
  // Posts fields to GetBaseURL() + endpoint; the answer's text, or raises.
  std::string PostForm(const std::string& endpoint, const TStringList& fields);
  // Posts the login fields and extra to endpoint and parses the answer into a
  // new Record; a post that fails raises.
  template <class Record>
  std::unique_ptr<Record> RequestRecord(const std::string& endpoint, uint8_t index,
                                        std::initializer_list<std::string> extra = {}) {
    auto record = std::make_unique<Record>();
    record->ParseResponse(PostForm(endpoint, LoginFields(index, extra)));
    return record;
  }

  // --- Order upload and archiving (orders/) ---
  void LoadUploadFile(const std::string& file_name);
  std::unique_ptr<TUpResult> UploadOrder(const TUpData& up_data);
  void BuildUploadParams(TStringList& params, const TUpData& up_data) const;
  std::unique_ptr<TCommonResult> MoveUploadFile(const std::string& file_name);
  std::string GetTimestampedName(const std::string& file_name);
  void RenameFailedFile(const std::string& file_name);
  std::string GetDealerOrderNumber(const std::string& file_name) const;

  // --- Order confirmations (orders/) ---
  std::unique_ptr<TCommonResult> DownloadConfirmation(int32_t number);
  std::unique_ptr<TSONResult> RequestOrderNumber();
  std::unique_ptr<TOCResult> RetrieveConfirmation(int32_t number);
  std::unique_ptr<TOCResult> RequestConfirmation(int32_t number);
  std::unique_ptr<TCommonResult> SaveConfirmation(const TDocumentLines& lines, int32_t number);
  std::unique_ptr<TCommonResult> ConfirmReceipt(int32_t number);

  // --- Promotions and delivery notes (downloads/) ---
  // Both download loops return how many documents they saved and confirmed.
  int32_t DownloadPromotions();
  std::unique_ptr<TPromoResult> RequestPromotion();
  std::unique_ptr<TCommonResult> SavePromotion(const TPromoResult& promotion);
  std::unique_ptr<TCommonResult> ConfirmPromotion(const std::string& id_text);
  int32_t DownloadDeliveryNotes();
  std::unique_ptr<TDNResult> RequestDeliveryNote();
  std::unique_ptr<TCommonResult> SaveDeliveryNote(const TDNResult& note);
  std::unique_ptr<TCommonResult> ConfirmDeliveryNote(int32_t id, const std::string& date);

  // Releases the current order file object.
  void FormDestroy();

  const TUpData* UpData() const { return FUpData.get(); }
  int32_t LastOrderNumber() const { return FLastOrderNumber; }
  // The status file's full path from the settings; empty for none.
  const std::string& StatusFileName() const { return FStatusFileName; }

 private:
  friend struct FormTestAccess;

  std::string ApplyDirectoryRule(const std::string& dir) const;
  // Steps of ProcessRun (app/process_run.cc).
  void RunSections(const std::string& suffix_letter, uint8_t flags, RunState& state);
  bool DirectoriesUsable(bool uploads, bool downloads, RunState& state);
  // False when an order file failed, which ends the run.
  bool RunUploadSection(const std::string& suffix_letter, RunState& state);
  OrderFileOutcome ProcessOrderFile(const std::string& name, RunState& state);
  OrderFileOutcome UploadArchiveConfirm(const std::string& name, RunState& state);
  void RunAdditionalConfirmations(RunState& state);
  int32_t RunDownloadSection(const char* section, RunState& state, const std::function<int32_t()>& download);
  void BeginItem(RunState& state, const std::string& item);
  void EndItem(RunState& state);
  void WriteSummary(RunState& state);
  void WriteEscapeSummary(RunState& state, const std::exception& failure);
  // Raises ERunStopped once a stop was requested or the run's time is up;
  // called before every request, so a stop never cuts one short.
  void StopAtSafePoint();
  // True once the confirmation of number was received in this run; the
  // server offering it again would never end the run.
  bool ReceiptConfirmed(int32_t number) const { return FConfirmedNumbers.count(number) != 0; }
  // The order files of a selector in the upload directory, in byte order of their names.
  std::vector<DirEntry> FindOrderFiles(const std::string& suffix_letter);
  std::unique_ptr<TCommonResult> SaveDocument(const std::string& name, const TDocumentLines& lines,
                                              uint8_t failure_flag);

  TApplication& application_;
  Env* env_;
  WritableFile* log_echo_;

 public:
  std::unique_ptr<HttpClient> IdHTTP;

 private:
  std::string FUsername;
  std::string FPassword;
  std::string FLogFileName;
  int FLogKeep = 0;
  std::string FStatusFileName;
  std::string FUploadDir;
  std::string FDownloadDir;
  std::string FMoveDir;
  std::string FHost;
  uint16_t FPort = 0;
  std::string FServletPath;
  std::string FServletUp;
  std::string FServletReq;
  std::string FServletRet;
  std::string FServletConf;
  std::string FServletPromo;
  std::string FServletPromoConf;
  std::string FServletDN;
  std::string FServletDNConf;
  std::string FECPOM;
  std::string FECPRO;
  std::string FVersionNumber;
  std::string FPromoPrefix;
  std::string FDNPrefix;
  TExCodeArray FExpertCodes;
  std::string FLang;
  // How long an order file must have been left alone, where no lease shows its writers.
  int32_t FFileSettleSeconds = 2;
  HttpSettings FHttpSettings;

  int32_t FRunTimeout = 3600;  // seconds; 0: none

  int32_t FLastOrderNumber = 0;
  std::unique_ptr<TUpData> FUpData;
  std::set<int32_t> FConfirmedNumbers;
  double run_deadline_ = std::numeric_limits<double>::infinity();  // set by ProcessRun
  RunResult last_run_;
};

}  // namespace tolva
