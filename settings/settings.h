#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "net/http_settings.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/string_list.h"

namespace tolva {

// Expert codes by index: 1 = ECPOM, 2 = ECPRO; element 0 is never filled.
using TExCodeArray = std::array<std::string, 3>;

inline constexpr char kSettingsFileName[] = "TolvaSettings.properties";
inline constexpr char kClientFileName[] = "TolvaClient.properties";
inline constexpr char kDefaultJournalFileName[] = "TolvaClient.journal";
// The most earlier logs kept: every start looks for each of them, with the
// run lock held, before the log exists.
inline constexpr int32_t kMaxLogKeep = 1000;

// Both settings files as one value, read once at the start of a run and then
// only read. Directories are absolute and end in "/".
struct Settings {
  // TolvaSettings.properties
  std::string log_file_name;  // LogFileNameTolva, as written: absolute, or beside the executable
  int32_t log_keep = 0;       // LogKeep: earlier logs kept as NAME.1 ... NAME.N, at most kMaxLogKeep
  std::string status_file;    // StatusFile, as a full path; empty for none
  std::string username;       // Username
  std::string password;       // Password
  std::string upload_dir;     // FileUploadDir
  std::string move_dir;       // FileMoveDir
  std::string download_dir;   // FileDownloadDir
  std::string lang;           // lang
  // FileSettleSeconds: how long the client must see an order file unchanged
  // before it takes it.
  int32_t file_settle_seconds = 2;
  // MaxOrderFileBytes: the largest order file taken, in bytes; 0: no limit.
  int32_t max_order_file_bytes = 64 << 20;
  // FileLeftAlarmMinutes: after how many minutes of being left run after run
  // a file is an alarm; 0: never.
  int32_t file_left_alarm_minutes = 60;
  // DownloadReserveMiB: what every saved document leaves free on the download
  // directory's file system, in MiB; 0: no check.
  int32_t download_reserve_mib = 256;
  // DownloadReserveInodes: the files (inodes) every saved document leaves
  // free there, where the file system counts them; 0: no check.
  int32_t download_reserve_inodes = 1000;
  // MaxDocumentsPerSection: the most documents one download section saves in
  // a run; the next run goes on with the rest. 0: no limit.
  int32_t max_documents_per_section = 10000;
  // JournalFile: the journal of orders in flight, as a full path; by default
  // beside the log.
  std::string journal_file;
  // --watch: a look at the upload directory without an event, a whole run,
  // and the least wait after a failed run; 0 turns each off.
  int32_t watch_poll_seconds = 30;      // WatchPollSeconds
  int32_t watch_full_run_minutes = 15;  // WatchFullRunMinutes
  int32_t watch_retry_seconds = 60;     // WatchRetrySeconds
  // EventLogSuccess=1: a run without errors also writes an event (Windows'
  // Application event log); 0, the default: only failures and refusals do.
  bool event_log_success = false;

  // TolvaClient.properties
  std::string host;                // Host
  uint16_t port = 0;               // Port
  std::string servlet_path;        // ServletPath
  std::string servlet_up;          // ServletUp
  std::string servlet_req;         // ServletReq
  std::string servlet_ret;         // ServletRet
  std::string servlet_conf;        // ServletConf
  std::string servlet_promo;       // ServletPromo
  std::string servlet_promo_conf;  // ServletPromoConf
  std::string servlet_dn;          // ServletDN
  std::string servlet_dn_conf;     // ServletDNConf
  TExCodeArray expert_codes;       // ECPOM (index 1) and ECPRO (index 2)
  std::string version_number;      // VersionNumber
  std::string promo_prefix;        // PromoPrefix
  std::string dn_prefix;           // DNPrefix
  // Protocol, CACertFile, ConnectTimeout, ResponseTimeout, PostTimeout,
  // MaxResponseBytes and Proxy (each named in HttpSettings); ProxyUser and
  // ProxyPassword come from TolvaSettings.properties, beside the login.
  HttpSettings http;
  int32_t run_timeout_seconds = 3600;  // RunTimeout; 0: none
};

// A value of the settings that cannot be used: "Cannot use the setting
// Port="abc" of "/opt/tolva/TolvaClient.properties": it is not a whole
// number." Raised by the key's reader without the file, which ReadKeysOf adds.
class ESettingsValue : public EConvertError {
 public:
  // why: "it must not be negative"; an empty value is shown as none.
  ESettingsValue(std::string key, std::string value, std::string why, const std::string& file = "");
  const char* ClassName() const override { return "ESettingsValue"; }
  // The same failure, naming the settings file it is in.
  ESettingsValue InFile(const std::string& file) const { return ESettingsValue(key_, value_, why_, file); }

 private:
  std::string key_, value_, why_;
};

// Runs read, which reads keys of the settings file at path; a value it
// refuses is raised again naming path.
template <class Read>
void ReadKeysOf(const std::string& path, Read read) {
  try {
    read();
  } catch (const ESettingsValue& e) {
    throw e.InFile(path);
  }
}

// A run log that cannot be created because of its name, LogFileNameTolva of
// the settings file at file: the name is a directory's (an empty one names
// the executable's), or a directory on its way is not there. The failure as
// that setting's error; nothing for any other (another run's lock, a link
// planted at the log, a permission).
std::optional<ESettingsValue> LogNameError(const EFileError& failure, const std::string& log_file_name,
                                           const std::string& file);

// The keys of TolvaSettings.properties that the run log needs, which are read
// before the log exists: LogKeep and LogFileNameTolva.
void ReadLogSettings(const TStringList& list, Settings& settings);
// lang of TolvaSettings.properties, which no other key's error hides.
std::string ReadLanguage(const TStringList& dealer);
// StatusFile of TolvaSettings.properties as a full path; empty for none.
std::string ReadStatusFile(const TStringList& dealer, const std::string& exe_dir);
// The other keys of TolvaSettings.properties, in the order they are read.
void ReadDealerSettings(const TStringList& list, const std::string& exe_dir, Settings& settings);
// The keys of TolvaClient.properties, in the order they are read.
void ReadServerSettings(const TStringList& list, Settings& settings);

// Reads a settings file whole (ReadTextFile: shared with every other
// program, read again while it changes).
TStringList ReadSettingsFile(Env* env, const std::string& path);

// Both files at once, beside exe_dir; raises on the first value that cannot
// be used (ESettingsValue naming its file), as the three steps above do.
Settings ParseSettings(const TStringList& dealer, const TStringList& server, const std::string& exe_dir);

// The server as the settings name it: "http://host:port/" (https with TLS).
std::string ServerAddress(const Settings& settings);
// Where every request of the run goes: ServerAddress, then the servlet path and "/".
std::string BaseURL(const Settings& settings);

// A directory setting as a full path ending in "/": absolute as it is, any
// other value (also the empty one) after exe_dir.
std::string ApplyDirectoryRule(const std::string& exe_dir, const std::string& dir);

// A file named by the settings: an absolute name as it is, any other after
// exe_dir (the executable's directory with its trailing delimiter).
std::string PathBesideExecutable(const std::string& exe_dir, const std::string& name);

}  // namespace tolva
