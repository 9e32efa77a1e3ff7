#include "settings/settings.h"

#include <cstdint>
#include <string>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

// A value that is a text, not a name: the login, the server's address and
// paths, codes and numbers are sent and shown as texts.
std::string TextValue(const TStringList& list, const char* key) { return NarrowText(list.Values(key)); }

// An optional whole number (seconds, bytes, logs kept); empty keeps the default.
int32_t ReadLimit(const TStringList& list, const char* key, int32_t fallback, int32_t most = INT32_MAX) {
  std::string value = Trim(TextValue(list, key));
  if (value.empty()) return fallback;
  int32_t limit = StrToInt(value);
  if (limit < 0) throw EConvertError(std::string(key) + " must not be negative: '" + value + "'");
  if (limit > most) {
    throw EConvertError(std::string(key) + " must be at most " + std::to_string(most) + ": '" + value + "'");
  }
  return limit;
}

// http (also when empty) or https, ignoring case and surrounding blanks;
// anything else could silently send the password in clear text.
bool ReadHttps(const TStringList& list) {
  std::string protocol = Trim(TextValue(list, "Protocol"));
  if (protocol.empty() || SameText(protocol, "http")) return false;
  if (SameText(protocol, "https")) return true;
  throw EConvertError("Protocol must be http or https: '" + protocol + "'");
}

// A host name or address and nothing else: user information would be sent as
// credentials, and a scheme, path or blank would change the address. The name
// is used as it is checked, blanks around it trimmed; a refused one is shown
// without what could be a password before an "@".
std::string ReadHost(const TStringList& list) {
  const std::string name = Trim(TextValue(list, "Host"));
  bool bracketed = !name.empty() && name.front() == '[' && name.back() == ']';
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    bool forbidden = u <= ' ' || u == 0x7f || c == '@' || c == '/' || c == '\\' || c == '?' || c == '#' ||
                     (c == ':' && !bracketed);
    if (!forbidden) continue;
    const size_t at = name.rfind('@');
    const std::string shown = at == std::string::npos ? name : "***" + name.substr(at);
    throw EConvertError("Host must be a host name or address only: '" + shown + "'");
  }
  return name;
}

// A path part of the address: a "?" or "#" would turn the rest into a query
// or a fragment, and the post would go elsewhere than configured.
std::string ReadPathPart(const TStringList& list, const char* key) {
  std::string value = TextValue(list, key);
  if (value.find_first_of("?#") != std::string::npos)
    throw EConvertError(std::string(key) + " must not contain '?' or '#': '" + value + "'");
  return value;
}

}  // namespace

std::string ServerAddress(const Settings& settings) {
  return std::string(settings.http.https ? "https://" : "http://") + settings.host + ":" +
         std::to_string(settings.port) + "/";
}

std::string BaseURL(const Settings& settings) { return ServerAddress(settings) + settings.servlet_path + "/"; }

std::string ApplyDirectoryRule(const std::string& exe_dir, const std::string& dir) {
  return IncludeTrailingPathDelimiter(IsAbsolutePath(dir) ? dir : exe_dir + dir);
}

std::string PathBesideExecutable(const std::string& exe_dir, const std::string& name) {
  return IsAbsolutePath(name) ? name : exe_dir + name;
}

void ReadLogSettings(const TStringList& list, Settings& settings) {
  settings.log_keep = ReadLimit(list, "LogKeep", settings.log_keep, kMaxLogKeep);
  settings.log_file_name = list.Values("LogFileNameTolva");
}

void ReadDealerSettings(const TStringList& list, const std::string& exe_dir, Settings& settings) {
  const std::string status_file = list.Values("StatusFile");
  settings.status_file = status_file.empty() ? std::string() : PathBesideExecutable(exe_dir, status_file);
  settings.username = TextValue(list, "Username");
  settings.password = TextValue(list, "Password");
  settings.upload_dir = ApplyDirectoryRule(exe_dir, list.Values("FileUploadDir"));
  settings.move_dir = ApplyDirectoryRule(exe_dir, list.Values("FileMoveDir"));
  settings.download_dir = ApplyDirectoryRule(exe_dir, list.Values("FileDownloadDir"));
  settings.lang = TextValue(list, "lang");
  settings.file_settle_seconds = ReadLimit(list, "FileSettleSeconds", settings.file_settle_seconds);
  settings.max_order_file_bytes = ReadLimit(list, "MaxOrderFileBytes", settings.max_order_file_bytes);
  settings.file_left_alarm_minutes = ReadLimit(list, "FileLeftAlarmMinutes", settings.file_left_alarm_minutes);
  settings.download_reserve_mib = ReadLimit(list, "DownloadReserveMiB", settings.download_reserve_mib);
  const std::string journal_file = list.Values("JournalFile");
  settings.journal_file =
      journal_file.empty()
          ? ExtractFilePath(PathBesideExecutable(exe_dir, settings.log_file_name)) + kDefaultJournalFileName
          : PathBesideExecutable(exe_dir, journal_file);
  settings.watch_poll_seconds = ReadLimit(list, "WatchPollSeconds", settings.watch_poll_seconds);
  settings.watch_full_run_minutes = ReadLimit(list, "WatchFullRunMinutes", settings.watch_full_run_minutes);
  settings.watch_retry_seconds = ReadLimit(list, "WatchRetrySeconds", settings.watch_retry_seconds);
  settings.event_log_success = ReadLimit(list, "EventLogSuccess", 0, 1) == 1;
}

void ReadServerSettings(const TStringList& list, Settings& settings) {
  settings.host = ReadHost(list);
  settings.port = static_cast<uint16_t>(StrToInt(Trim(TextValue(list, "Port"))));
  settings.servlet_path = ReadPathPart(list, "ServletPath");
  settings.servlet_up = ReadPathPart(list, "ServletUp");
  settings.servlet_req = ReadPathPart(list, "ServletReq");
  settings.servlet_ret = ReadPathPart(list, "ServletRet");
  settings.servlet_conf = ReadPathPart(list, "ServletConf");
  settings.servlet_promo = ReadPathPart(list, "ServletPromo");
  settings.servlet_promo_conf = ReadPathPart(list, "ServletPromoConf");
  settings.servlet_dn = ReadPathPart(list, "ServletDN");
  settings.servlet_dn_conf = ReadPathPart(list, "ServletDNConf");
  settings.expert_codes[1] = TextValue(list, "ECPOM");
  settings.expert_codes[2] = TextValue(list, "ECPRO");
  settings.version_number = TextValue(list, "VersionNumber");
  settings.promo_prefix = list.Values("PromoPrefix");
  settings.dn_prefix = list.Values("DNPrefix");

  HttpSettings& http = settings.http;
  http.https = ReadHttps(list);
  // The TLS library opens it through the C library, which takes its names in
  // the system's 8-bit encoding.
  http.ca_cert_file = TextValue(list, "CACertFile");
  http.connect_timeout_seconds = ReadLimit(list, "ConnectTimeout", static_cast<int32_t>(http.connect_timeout_seconds));
  http.response_timeout_seconds =
      ReadLimit(list, "ResponseTimeout", static_cast<int32_t>(http.response_timeout_seconds));
  http.post_timeout_seconds = ReadLimit(list, "PostTimeout", static_cast<int32_t>(http.post_timeout_seconds));
  http.max_response_bytes =
      static_cast<size_t>(ReadLimit(list, "MaxResponseBytes", static_cast<int32_t>(http.max_response_bytes)));
  settings.run_timeout_seconds = ReadLimit(list, "RunTimeout", settings.run_timeout_seconds);
}

TStringList ReadSettingsFile(Env* env, const std::string& path) {
  TStringList list;
  list.SetText(DecodeTextFile(env->OpenHeld(path, ShareMode::kExclusive)->ReadAll()));
  return list;
}

Settings ParseSettings(const TStringList& dealer, const TStringList& server, const std::string& exe_dir) {
  Settings settings;
  ReadLogSettings(dealer, settings);
  ReadDealerSettings(dealer, exe_dir, settings);
  ReadServerSettings(server, settings);
  return settings;
}

}  // namespace tolva
