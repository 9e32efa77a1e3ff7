#include "settings/settings.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"
#include "platform/text_file.h"

namespace tolva {

namespace {

// A value that is a text, not a name: the login, the server's address and
// paths, codes and numbers are sent and shown as texts.
std::string TextValue(const TStringList& list, const char* key) { return NarrowText(list.Values(key)); }

// A whole number: empty or missing makes it fail, as any other text that is
// no number.
int32_t ReadNumber(const TStringList& list, const char* key, const std::string& value) {
  std::optional<int32_t> number = TryStrToInt(value);
  if (number) return *number;
  if (!list.HasName(key)) {
    throw ESettingsValue(key, "", "there is no line " + std::string(key) + "=, and it must be a whole number");
  }
  throw ESettingsValue(key, value,
                       value.empty() ? "it is empty, and it must be a whole number" : "it is not a whole number");
}

// An optional whole number (seconds, bytes, logs kept); empty keeps the default.
int32_t ReadLimit(const TStringList& list, const char* key, int32_t fallback, int32_t most = INT32_MAX) {
  std::string value = Trim(TextValue(list, key));
  if (value.empty()) return fallback;
  int32_t limit = ReadNumber(list, key, value);
  if (limit < 0) throw ESettingsValue(key, value, "it must not be negative");
  if (limit > most) throw ESettingsValue(key, value, "it must be at most " + std::to_string(most));
  return limit;
}

// http (also when empty) or https, ignoring case and surrounding blanks;
// anything else could silently send the password in clear text.
bool ReadHttps(const TStringList& list) {
  std::string protocol = Trim(TextValue(list, "Protocol"));
  if (protocol.empty() || SameText(protocol, "http")) return false;
  if (SameText(protocol, "https")) return true;
  throw ESettingsValue("Protocol", protocol, "it must be http or https");
}

// A host name or address and nothing else: user information would be sent as
// credentials, and a scheme, path or blank would change the address. The name
// is used as it is checked, blanks around it trimmed; a refused one is shown
// without what could be a password before an "@".
bool IsHostName(const std::string& name) {
  bool bracketed = !name.empty() && name.front() == '[' && name.back() == ']';
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    bool forbidden = u <= ' ' || u == 0x7f || c == '@' || c == '/' || c == '\\' || c == '?' || c == '#' ||
                     (c == ':' && !bracketed);
    if (forbidden) return false;
  }
  return true;
}

// A value as a refusal shows it: without what could be a password before an "@".
std::string ShownWithoutCredentials(const std::string& value) {
  const size_t at = value.rfind('@');
  return at == std::string::npos ? value : "***" + value.substr(at);
}

std::string ReadHost(const TStringList& list) {
  const std::string name = Trim(TextValue(list, "Host"));
  if (!IsHostName(name)) {
    throw ESettingsValue("Host", ShownWithoutCredentials(name), "it must be a host name or address only");
  }
  return name;
}

// Proxy: none when empty, else an http proxy by host and port,
// "http://host:port" (a closing "/" is dropped). Its credentials have keys of
// their own, so that none is ever shown with the address.
std::string ReadProxy(const TStringList& list) {
  const std::string value = Trim(TextValue(list, "Proxy"));
  if (value.empty()) return value;
  const std::string scheme = "http://";
  std::string rest = value.size() > scheme.size() ? value.substr(scheme.size()) : std::string();
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  const size_t colon = rest.rfind(':');
  const std::string host = colon == std::string::npos ? std::string() : rest.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (!SameText(value.substr(0, scheme.size()), scheme) || host.empty() || !IsHostName(host) || !digits ||
      std::stoi(port) < 1 || std::stoi(port) > 65535) {
    throw ESettingsValue("Proxy", ShownWithoutCredentials(value), "it must be empty or http://host:port");
  }
  return scheme + host + ":" + port;
}

// A path part of the address: a "?" or "#" would turn the rest into a query
// or a fragment, and the post would go elsewhere than configured.
std::string ReadPathPart(const TStringList& list, const char* key) {
  std::string value = TextValue(list, key);
  if (value.find_first_of("?#") != std::string::npos)
    throw ESettingsValue(key, value, "it must not contain '?' or '#'");
  return value;
}

std::string SettingsValueText(const std::string& file, const std::string& key, const std::string& value,
                              const std::string& why) {
  return "Cannot use the setting " + key + (value.empty() ? "" : "=\"" + value + "\"") +
         (file.empty() ? "" : " of \"" + PathText(file) + "\"") + ": " + why + ".";
}

}  // namespace

ESettingsValue::ESettingsValue(std::string key, std::string value, std::string why, const std::string& file)
    : EConvertError(SettingsValueText(file, key, value, why)),
      key_(std::move(key)),
      value_(std::move(value)),
      why_(std::move(why)) {}

std::optional<ESettingsValue> LogNameError(const EFileError& failure, const std::string& log_file_name,
                                           const std::string& file) {
  const int error_number = failure.failure().error_number;
  if (error_number != EISDIR && error_number != ENOENT && error_number != ENOTDIR) return std::nullopt;
  return ESettingsValue("LogFileNameTolva", log_file_name, failure.what(), file);
}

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

std::string ReadLanguage(const TStringList& dealer) { return TextValue(dealer, "lang"); }

void ReadLogSettings(const TStringList& list, Settings& settings) {
  settings.log_keep = ReadLimit(list, "LogKeep", settings.log_keep, kMaxLogKeep);
  settings.log_file_name = list.Values("LogFileNameTolva");
}

std::string ReadStatusFile(const TStringList& dealer, const std::string& exe_dir) {
  const std::string status_file = dealer.Values("StatusFile");
  return status_file.empty() ? std::string() : PathBesideExecutable(exe_dir, status_file);
}

void ReadDealerSettings(const TStringList& list, const std::string& exe_dir, Settings& settings) {
  // First, so that an error in any later key is logged in the language named.
  settings.lang = ReadLanguage(list);
  settings.status_file = ReadStatusFile(list, exe_dir);
  settings.username = TextValue(list, "Username");
  settings.password = TextValue(list, "Password");
  settings.http.proxy_user = TextValue(list, "ProxyUser");
  settings.http.proxy_password = TextValue(list, "ProxyPassword");
  settings.upload_dir = ApplyDirectoryRule(exe_dir, list.Values("FileUploadDir"));
  settings.move_dir = ApplyDirectoryRule(exe_dir, list.Values("FileMoveDir"));
  settings.download_dir = ApplyDirectoryRule(exe_dir, list.Values("FileDownloadDir"));
  settings.file_settle_seconds = ReadLimit(list, "FileSettleSeconds", settings.file_settle_seconds);
  settings.max_order_file_bytes = ReadLimit(list, "MaxOrderFileBytes", settings.max_order_file_bytes);
  settings.file_left_alarm_minutes = ReadLimit(list, "FileLeftAlarmMinutes", settings.file_left_alarm_minutes);
  settings.download_reserve_mib = ReadLimit(list, "DownloadReserveMiB", settings.download_reserve_mib);
  settings.download_reserve_inodes = ReadLimit(list, "DownloadReserveInodes", settings.download_reserve_inodes);
  settings.max_documents_per_section =
      ReadLimit(list, "MaxDocumentsPerSection", settings.max_documents_per_section);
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
  settings.port = static_cast<uint16_t>(ReadNumber(list, "Port", Trim(TextValue(list, "Port"))));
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
  http.proxy = ReadProxy(list);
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
  list.SetText(ReadTextFile(env, path));
  return list;
}

Settings ParseSettings(const TStringList& dealer, const TStringList& server, const std::string& exe_dir) {
  Settings settings;
  ReadKeysOf(exe_dir + kSettingsFileName, [&] {
    ReadLogSettings(dealer, settings);
    ReadDealerSettings(dealer, exe_dir, settings);
  });
  ReadKeysOf(exe_dir + kClientFileName, [&] { ReadServerSettings(server, settings); });
  return settings;
}

}  // namespace tolva
