#include "app/tolva_main.h"

#include "app/status_file.h"
#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "server/tolva_order_classes.h"
#include "server/transport_text.h"

namespace tolva {

namespace {

// Reads a settings file whole, held against every other process while it is read.
TStringList ReadSettingsFile(Env* env, const std::string& path) {
  TStringList list;
  list.SetText(env->OpenHeld(path, ShareMode::kExclusive)->ReadAll());
  return list;
}

// An optional whole number (seconds, bytes, logs kept); empty keeps the default.
int32_t ReadLimit(const TStringList& list, const char* key, int32_t fallback) {
  std::string value = Trim(list.Values(key));
  if (value.empty()) return fallback;
  int32_t limit = StrToInt(value);
  if (limit < 0) throw EConvertError(std::string(key) + " must not be negative: '" + value + "'");
  return limit;
}

// http (also when empty) or https, ignoring case and surrounding blanks;
// anything else could silently send the password in clear text.
bool ReadHttps(const TStringList& list) {
  std::string protocol = Trim(list.Values("Protocol"));
  if (protocol.empty() || SameText(protocol, "http")) return false;
  if (SameText(protocol, "https")) return true;
  throw EConvertError("Protocol must be http or https: '" + protocol + "'");
}

// A host name or address and nothing else: user information would be sent as
// credentials, and a scheme, path or blank would change the address.
std::string ReadHost(const TStringList& list) {
  std::string host = list.Values("Host");
  std::string name = Trim(host);
  bool bracketed = !name.empty() && name.front() == '[' && name.back() == ']';
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    bool forbidden = u <= ' ' || u == 0x7f || c == '@' || c == '/' || c == '\\' || c == '?' || c == '#' ||
                     (c == ':' && !bracketed);
    if (forbidden) throw EConvertError("Host must be a host name or address only: '" + host + "'");
  }
  return host;
}

}  // namespace

TfrmTolvaMain::TfrmTolvaMain(TApplication& application, Env* env, std::unique_ptr<HttpClient> http,
                             WritableFile* log_echo)
    : TForm("frmTolvaMain", "frmTolvaMain"), application_(application), env_(env), log_echo_(log_echo),
      IdHTTP(std::move(http)) {}

TfrmTolvaMain::~TfrmTolvaMain() { FormDestroy(); }

void TfrmTolvaMain::FormDestroy() { FUpData.reset(); }

bool TfrmTolvaMain::RunClient(const std::string& suffix_letter, uint8_t flags) {
  if (!LoadSettings()) return false;
  ProcessRun(suffix_letter, flags);
  return true;
}

std::string TfrmTolvaMain::GetSettingsFileName() const {
  return application_.ExeDir() + kSettingsFileName;
}

std::string TfrmTolvaMain::GetClientFileName() const {
  return application_.ExeDir() + kClientFileName;
}

bool TfrmTolvaMain::LoadSettings() {
  try {
    TStringList list = ReadSettingsFile(env_, GetSettingsFileName());
    FLogKeep = ReadLimit(list, "LogKeep", 0);
    SetLogFileName(list.Values("LogFileNameTolva"));
    // Only a run that holds the log's lock writes the status: a refused second
    // run leaves the running one's status alone.
    FStatusFileName = StatusFilePath(application_.ExeDir(), list.Values("StatusFile"));
    FUsername = list.Values("Username");
    FPassword = list.Values("Password");
    SetUploadDir(list.Values("FileUploadDir"));
    SetMoveDir(list.Values("FileMoveDir"));
    SetDownloadDir(list.Values("FileDownloadDir"));
    SetLanguage(list.Values("lang"));
    FFileSettleSeconds = ReadLimit(list, "FileSettleSeconds", FFileSettleSeconds);

    list = ReadSettingsFile(env_, GetClientFileName());
    SetHost(ReadHost(list));
    FPort = static_cast<uint16_t>(StrToInt(Trim(list.Values("Port"))));
    FServletPath = list.Values("ServletPath");
    FServletUp = list.Values("ServletUp");
    FServletReq = list.Values("ServletReq");
    FServletRet = list.Values("ServletRet");
    FServletConf = list.Values("ServletConf");
    FServletPromo = list.Values("ServletPromo");
    FServletPromoConf = list.Values("ServletPromoConf");
    FServletDN = list.Values("ServletDN");
    FServletDNConf = list.Values("ServletDNConf");
    FECPOM = list.Values("ECPOM");
    FECPRO = list.Values("ECPRO");
    FExpertCodes[1] = FECPOM;
    FExpertCodes[2] = FECPRO;
    FVersionNumber = list.Values("VersionNumber");
    FPromoPrefix = list.Values("PromoPrefix");
    FDNPrefix = list.Values("DNPrefix");

    FHttpSettings.https = ReadHttps(list);
    FHttpSettings.ca_cert_file = list.Values("CACertFile");
    FHttpSettings.connect_timeout_seconds =
        ReadLimit(list, "ConnectTimeout", static_cast<int32_t>(FHttpSettings.connect_timeout_seconds));
    FHttpSettings.response_timeout_seconds =
        ReadLimit(list, "ResponseTimeout", static_cast<int32_t>(FHttpSettings.response_timeout_seconds));
    FHttpSettings.post_timeout_seconds =
        ReadLimit(list, "PostTimeout", static_cast<int32_t>(FHttpSettings.post_timeout_seconds));
    FHttpSettings.max_response_bytes = static_cast<size_t>(ReadLimit(
        list, "MaxResponseBytes", static_cast<int32_t>(FHttpSettings.max_response_bytes)));
    FRunTimeout = ReadLimit(list, "RunTimeout", FRunTimeout);
    IdHTTP->Configure(FHttpSettings);
    return true;
  } catch (const std::exception& e) {
    last_run_ = RunResult{.failed = true, .failed_item = "settings", .first_error = FlattenMessage(e.what())};
    application_.MessageBox(e.what(), application_.Title());
    return false;
  }
}

void TfrmTolvaMain::SetLogFileName(const std::string& name) {
  FLogFileName = name;
  TolvaLog.reset();
  TolvaLog = std::make_unique<TTolvaLog>(env_, application_.ExeDir(), FLogFileName,
                                         LogOptions{.keep = FLogKeep, .echo = log_echo_});
}

void TfrmTolvaMain::SetLanguage(const std::string& language) {
  FLang = language;
  TolvaMessages->SetLanguage(FLang);
}

std::string TfrmTolvaMain::ApplyDirectoryRule(const std::string& dir) const {
  return IncludeTrailingPathDelimiter(IsAbsolutePath(dir) ? dir : application_.ExeDir() + dir);
}

void TfrmTolvaMain::SetUploadDir(const std::string& dir) { FUploadDir = ApplyDirectoryRule(dir); }
void TfrmTolvaMain::SetMoveDir(const std::string& dir) { FMoveDir = ApplyDirectoryRule(dir); }
void TfrmTolvaMain::SetDownloadDir(const std::string& dir) { FDownloadDir = ApplyDirectoryRule(dir); }
void TfrmTolvaMain::SetHost(const std::string& host) { FHost = host; }

}  // namespace tolva
