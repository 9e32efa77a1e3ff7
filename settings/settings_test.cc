#include "settings/settings.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/temp_dir.h"
#include "tests/text_files.h"

namespace tolva {
namespace {

// Fills the list through SetText, as ReadSettingsFile does after decoding, so parsing can be
// tested without a file.
TStringList Lines(const std::string& text) {
  TStringList list;
  list.SetText(text);
  return list;
}

const std::string kDealer =
    "LogFileNameTolva=run.log\nLogKeep=3\nStatusFile=/var/lib/tolva/status.json\nUsername=dealer\n"
    "Password= s3cret \nFileUploadDir=upload\nFileMoveDir=/srv/archive\nFileDownloadDir=download/\nlang=EN\n"
    "FileSettleSeconds=5\nJournalFile=state/journal\nDownloadReserveMiB=64\nWatchPollSeconds=10\n"
    "WatchFullRunMinutes=5\nWatchRetrySeconds=0\n"
    "DownloadReserveInodes=50\nMaxDocumentsPerSection=20\n";
const std::string kServer =
    "Host=orders.example.org\nPort=8443\nServletPath=tolva\nServletUp=up\nServletReq=req\nServletRet=ret\n"
    "ServletConf=conf\nServletPromo=promo\nServletPromoConf=promoconf\nServletDN=dn\nServletDNConf=dnconf\n"
    "ECPOM=POM\nECPRO=PRO\nVersionNumber=1.0\nPromoPrefix=PR\nDNPrefix=DN\nProtocol=https\n"
    "CACertFile=/etc/ca.pem\nConnectTimeout=5\nResponseTimeout=60\nPostTimeout=120\nMaxResponseBytes=1024\n"
    "RunTimeout=600\n";

TEST(ParseSettingsTest, EveryKeyOfBothFilesLandsInItsField) {
  Settings s = ParseSettings(Lines(kDealer), Lines(kServer), "/opt/tolva/");
  EXPECT_EQ(s.log_file_name, "run.log");
  EXPECT_EQ(s.log_keep, 3);
  EXPECT_EQ(s.status_file, "/var/lib/tolva/status.json");
  EXPECT_EQ(s.username, "dealer");
  EXPECT_EQ(s.password, " s3cret ");  // values keep their blanks
  EXPECT_EQ(s.upload_dir, "/opt/tolva/upload/");
  EXPECT_EQ(s.move_dir, "/srv/archive/");
  EXPECT_EQ(s.download_dir, "/opt/tolva/download/");
  EXPECT_EQ(s.lang, "EN");
  EXPECT_EQ(s.file_settle_seconds, 5);
  EXPECT_EQ(s.journal_file, "/opt/tolva/state/journal");
  EXPECT_EQ(s.download_reserve_mib, 64);
  EXPECT_EQ(s.download_reserve_inodes, 50);
  EXPECT_EQ(s.max_documents_per_section, 20);
  EXPECT_EQ(s.watch_poll_seconds, 10);
  EXPECT_EQ(s.watch_full_run_minutes, 5);
  EXPECT_EQ(s.watch_retry_seconds, 0);
  EXPECT_EQ(s.host, "orders.example.org");
  EXPECT_EQ(s.port, 8443);
  EXPECT_EQ(s.servlet_path, "tolva");
  EXPECT_EQ(s.servlet_dn_conf, "dnconf");
  EXPECT_EQ(s.expert_codes, (TExCodeArray{"", "POM", "PRO"}));
  EXPECT_EQ(s.version_number, "1.0");
  EXPECT_EQ(s.promo_prefix, "PR");
  EXPECT_EQ(s.dn_prefix, "DN");
  EXPECT_TRUE(s.http.https);
  EXPECT_EQ(s.http.ca_cert_file, "/etc/ca.pem");
  EXPECT_EQ(s.http.connect_timeout_seconds, 5);
  EXPECT_EQ(s.http.response_timeout_seconds, 60);
  EXPECT_EQ(s.http.post_timeout_seconds, 120);
  EXPECT_EQ(s.http.max_response_bytes, 1024u);
  EXPECT_EQ(s.run_timeout_seconds, 600);
}

TEST(ParseSettingsTest, OptionalKeysKeepTheirDefaults) {
  Settings s = ParseSettings(Lines("LogFileNameTolva=run.log\n"), Lines("Port=80\n"), "/opt/tolva/");
  EXPECT_EQ(s.log_keep, 0);
  EXPECT_EQ(s.status_file, "");
  EXPECT_EQ(s.upload_dir, "/opt/tolva/");
  EXPECT_EQ(s.file_settle_seconds, 2);
  EXPECT_EQ(s.download_reserve_mib, 256);
  EXPECT_EQ(s.download_reserve_inodes, 1000);
  EXPECT_EQ(s.max_documents_per_section, 10000);
  EXPECT_EQ(s.journal_file, "/opt/tolva/TolvaClient.journal");
  EXPECT_EQ(s.watch_poll_seconds, 30);
  EXPECT_EQ(s.watch_full_run_minutes, 15);
  EXPECT_EQ(s.watch_retry_seconds, 60);
  EXPECT_EQ(ParseSettings(Lines("LogFileNameTolva=/var/log/tolva/run.log\n"), Lines("Port=80\n"), "/opt/tolva/")
                .journal_file,
            "/var/log/tolva/TolvaClient.journal");
  EXPECT_FALSE(s.http.https);
  EXPECT_EQ(s.http.connect_timeout_seconds, 30);
  EXPECT_EQ(s.http.response_timeout_seconds, 300);
  EXPECT_EQ(s.http.post_timeout_seconds, 900);
  EXPECT_EQ(s.http.max_response_bytes, size_t{64} << 20);
  EXPECT_EQ(s.run_timeout_seconds, 3600);
}

// Each refusal names the file, the key, the value as it was taken and why,
// so that the administrator knows what to change where. A value that would
// change where a post goes, or show a password, is refused too.
TEST(ParseSettingsTest, TheFirstValueThatCannotBeUsedIsNamedWithItsFileAndWhy) {
  const std::string dealer_file = std::string("\"").append(PathText("/opt/tolva/TolvaSettings.properties")).append("\": ");
  const std::string server_file = std::string("\"").append(PathText("/opt/tolva/TolvaClient.properties")).append("\": ");
  const struct {
    std::string dealer_line, server_line, message;
  } cases[] = {
      {"LogKeep=-1\n", "Port=x\n", "LogKeep=\"-1\" of " + dealer_file + "it must not be negative."},
      {"LogKeep=1001\n", "", "LogKeep=\"1001\" of " + dealer_file + "it must be at most 1000."},
      {"LogKeep=2000000000\n", "", "LogKeep=\"2000000000\" of " + dealer_file + "it must be at most 1000."},
      {"FileSettleSeconds=soon\n", "Port=x\n",
       "FileSettleSeconds=\"soon\" of " + dealer_file + "it is not a whole number."},
      {"DownloadReserveMiB=-1\n", "", "DownloadReserveMiB=\"-1\" of " + dealer_file + "it must not be negative."},
      {"DownloadReserveInodes=-1\n", "", "DownloadReserveInodes=\"-1\" of " + dealer_file + "it must not be negative."},
      {"MaxDocumentsPerSection=-1\n", "", "MaxDocumentsPerSection=\"-1\" of " + dealer_file + "it must not be negative."},
      {"EventLogSuccess=2\n", "", "EventLogSuccess=\"2\" of " + dealer_file + "it must be at most 1."},
      {"WatchRetrySeconds=-5\n", "", "WatchRetrySeconds=\"-5\" of " + dealer_file + "it must not be negative."},
      {"", "Port=abc\n", "Port=\"abc\" of " + server_file + "it is not a whole number."},
      {"", "Port= 2147483648 \n", "Port=\"2147483648\" of " + server_file + "it is not a whole number."},
      {"", "Port= \n", "Port of " + server_file + "it is empty, and it must be a whole number."},
      {"", "Protocol=ftp\n", "Protocol=\"ftp\" of " + server_file + "it must be http or https."},
      {"", "Host=dealer:s3cret@orders.example.org\n",
       "Host=\"***@orders.example.org\" of " + server_file + "it must be a host name or address only."},
      {"", "Host= orders.example.org/x \n",
       "Host=\"orders.example.org/x\" of " + server_file + "it must be a host name or address only."},
      {"", "ServletPath=tolva?a=b#frag\n",
       "ServletPath=\"tolva?a=b#frag\" of " + server_file + "it must not contain '?' or '#'."},
      {"", "ServletUp=upload#x\n", "ServletUp=\"upload#x\" of " + server_file + "it must not contain '?' or '#'."},
      {"", "ServletDNConf=conf?\n", "ServletDNConf=\"conf?\" of " + server_file + "it must not contain '?' or '#'."},
  };
  for (const auto& c : cases) {
    try {
      ParseSettings(Lines(c.dealer_line + kDealer), Lines(c.server_line + kServer), "/opt/tolva/");
      ADD_FAILURE() << c.dealer_line << c.server_line;
    } catch (const ESettingsValue& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot use the setting " + c.message);
    }
  }
  try {
    ParseSettings(Lines(kDealer), Lines("Host=orders.example.org\n"), "/opt/tolva/");
    ADD_FAILURE() << "no Port line";
  } catch (const ESettingsValue& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot use the setting Port of " + server_file + "there is no line Port=, and it must be a whole number.");
  }
  EXPECT_EQ(ParseSettings(Lines(kDealer), Lines("Host= 10.0.0.1 \n" + kServer), "/opt/tolva/").host, "10.0.0.1");
}

TEST(ParseSettingsTest, TheProxyIsNoneByDefaultElseAnHttpProxyByHostAndPort) {
  const Settings none = ParseSettings(Lines(kDealer), Lines(kServer), "/opt/tolva/");
  EXPECT_EQ(none.http.proxy, "");
  EXPECT_EQ(none.http.proxy_user, "");
  EXPECT_EQ(none.http.proxy_password, "");

  const std::pair<std::string, std::string> taken[] = {
      {"Proxy=http://proxy.dealer.lan:3128\n", "http://proxy.dealer.lan:3128"},
      {"Proxy= HTTP://10.1.2.3:8080/ \n", "http://10.1.2.3:8080"},
      {"Proxy=http://[::1]:3128\n", "http://[::1]:3128"},
      {"Proxy=\n", ""},
  };
  for (const auto& [line, proxy] : taken) {
    EXPECT_EQ(ParseSettings(Lines(kDealer), Lines(line + kServer), "/opt/tolva/").http.proxy, proxy) << line;
  }
  const Settings with_user = ParseSettings(Lines("ProxyUser=dealer-net\nProxyPassword= pr0xy \n" + kDealer),
                                           Lines("Proxy=http://proxy:3128\n" + kServer), "/opt/tolva/");
  EXPECT_EQ(with_user.http.proxy_user, "dealer-net");
  EXPECT_EQ(with_user.http.proxy_password, " pr0xy ");  // values keep their blanks

  const std::pair<std::string, std::string> refused[] = {
      {"Proxy=proxy:3128\n", "proxy:3128"},
      {"Proxy=https://proxy:3128\n", "https://proxy:3128"},
      {"Proxy=socks5://proxy:1080\n", "socks5://proxy:1080"},
      {"Proxy=http://proxy\n", "http://proxy"},
      {"Proxy=http://proxy:0\n", "http://proxy:0"},
      {"Proxy=http://proxy:65536\n", "http://proxy:65536"},
      {"Proxy=http://proxy:3128/path\n", "http://proxy:3128/path"},
      {"Proxy=http://:3128\n", "http://:3128"},
      {"Proxy=http://user:s3cret@proxy:3128\n", "***@proxy:3128"},
  };
  const std::string server_file = std::string("\"").append(PathText("/opt/tolva/TolvaClient.properties")).append("\"");
  for (const auto& [line, shown] : refused) {
    try {
      ParseSettings(Lines(kDealer), Lines(line + kServer), "/opt/tolva/");
      ADD_FAILURE() << line;
    } catch (const ESettingsValue& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot use the setting Proxy=\"" + shown + "\" of " + server_file +
                                           ": it must be empty or http://host:port.");
    }
  }
}

// Both ends are allowed: only a value above 1000 is refused. The blanks around the second number
// are trimmed before it is converted.
TEST(ParseSettingsTest, LogKeepGoesFromNoneToItsBound) {
  const std::pair<std::string, int32_t> cases[] = {{"LogKeep=0\n", 0}, {"LogKeep= 1000 \n", 1000}};
  for (const auto& [line, keep] : cases) {
    EXPECT_EQ(ParseSettings(Lines(line), Lines("Port=80\n"), "/opt/tolva/").log_keep, keep) << line;
  }
}

TEST(ParseSettingsTest, EventLogSuccessIsOffUnlessItIsOne) {
  const std::pair<std::string, bool> cases[] = {{"\n", false}, {"EventLogSuccess=0\n", false}, {"EventLogSuccess= 1\n", true}};
  for (const auto& [line, on] : cases) {
    EXPECT_EQ(ParseSettings(Lines(line), Lines("Port=80\n"), "/opt/tolva/").event_log_success, on) << line;
  }
}

// Empty has to stay empty, since it means that no status file is wanted.
TEST(ParseSettingsTest, TheStatusFileIsNoneWhenEmptyElseBesideTheExecutable) {
  const std::pair<std::string, std::string> cases[] = {
      {"StatusFile=\n", ""},
      {"StatusFile=status.json\n", "/opt/tolva/status.json"},
      {"StatusFile=/var/lib/tolva/status.json\n", "/var/lib/tolva/status.json"},
  };
  for (const auto& [line, path] : cases) {
    EXPECT_EQ(ParseSettings(Lines(line), Lines("Port=80\n"), "/opt/tolva/").status_file, path) << line;
  }
}

TEST(PathBesideExecutableTest, AnAbsoluteNameIsTakenAsItIs) {
  EXPECT_EQ(PathBesideExecutable("/opt/tolva/", "TolvaClient.log"), "/opt/tolva/TolvaClient.log");
  EXPECT_EQ(PathBesideExecutable("/opt/tolva/", "log/x.log"), "/opt/tolva/log/x.log");
  EXPECT_EQ(PathBesideExecutable("/opt/tolva/", "/var/log/tolva/x.log"), "/var/log/tolva/x.log");
  // An empty name gives the directory itself, which is why ReadDealerSettings checks StatusFile
  // and JournalFile for empty before calling this.
  EXPECT_EQ(PathBesideExecutable("/opt/tolva/", ""), "/opt/tolva/");
}

// Notepad saves UTF-8, with or without a byte-order mark, or the ANSI code
// page. The mark hides no key, and on Windows both encodings name the same
// directory (names are UTF-8) and send the same password (texts are ANSI).
TEST(ReadSettingsFileTest, EveryEncodingOfAnEditorGivesTheSameSettings) {
  testing::TempDir dir;
  const std::string utf8 = "LogFileNameTolva=run.log\r\nPassword=s\xC3\xBC\r\nFileUploadDir=Auftr\xC3\xA4ge\r\n";
  const std::string ansi = "LogFileNameTolva=run.log\r\nPassword=s\xFC\r\nFileUploadDir=Auftr\xE4ge\r\n";
  const std::u16string utf16 = u"LogFileNameTolva=run.log\r\nPassword=s\u00FC\r\nFileUploadDir=Auftr\u00E4ge\r\n";
  const struct {
    const char* what;
    std::string content;
    const char* posix_password;
    const char* posix_dir;
  } cases[] = {
      {"UTF-8", utf8, "s\xC3\xBC", "Auftr\xC3\xA4ge/"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8, "s\xC3\xBC", "Auftr\xC3\xA4ge/"},
      {"ANSI", ansi, "s\xFC", "Auftr\xE4ge/"},
      // Notepad's "Unicode" and PowerShell's Out-File; UTF-8 on POSIX systems.
      {"UTF-16 LE", testing::Utf16File(utf16, testing::kLittleEndian), "s\xC3\xBC", "Auftr\xC3\xA4ge/"},
      {"UTF-16 BE", testing::Utf16File(utf16, testing::kBigEndian), "s\xC3\xBC", "Auftr\xC3\xA4ge/"},
  };
  for (const auto& c : cases) {
    testing::WriteTextFile(dir.path() + kSettingsFileName, c.content);
    Settings s = ParseSettings(ReadSettingsFile(Env::Default(), dir.path() + kSettingsFileName), Lines("Port=1"),
                               "/opt/tolva/");
    EXPECT_EQ(s.log_file_name, "run.log") << c.what;
#ifdef _WIN32
    EXPECT_EQ(s.password, "s\xFC") << c.what;
    EXPECT_EQ(s.upload_dir, "/opt/tolva/Auftr\xC3\xA4ge/") << c.what;
#else
    EXPECT_EQ(s.password, c.posix_password) << c.what;
    EXPECT_EQ(s.upload_dir, std::string("/opt/tolva/") + c.posix_dir) << c.what;
#endif
  }
}

}  // namespace
}  // namespace tolva
