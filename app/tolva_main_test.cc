/*
 * Drives LoadSettings with settings and client files written to a test directory, and checks what
 * comes out: the settings fields, the HTTP client's configuration, the catalogue's language, the
 * error box on standard error, the log and the last run's result. LoadSettings reads the log keys,
 * opens the log, then reads the other dealer keys and the client file, and configures the HTTP
 * client last. How far a bad value lets it get decides where the error shows: a bad log key
 * reaches the box alone, a later one the log too.
 */
#include "app/tolva_main.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_encoding.h"
#include "server/request_transport.h"
#include "server/run_control.h"
#include "tests/form_fixture.h"
#include "tests/test_constants.h"

namespace tolva {
namespace {

using testing::FormTest;
using testing::kLoginPro;
using testing::LoginPomAnd;
using testing::ReadTextFile;
using testing::WriteTextFile;

// A test may call Load several times on the one form, because LoadSettings starts from fresh
// Settings and marks the log as not open before it reads anything.
class SettingsTest : public FormTest {
 protected:
  // LoadSettings with the standard files, reporting what the error box said.
  bool Load(const std::string& extra_settings = "", const std::string& extra_client = "") {
    WriteSettings(extra_settings, extra_client);
    ::testing::internal::CaptureStderr();
    bool loaded = form->LoadSettings();
    // Ends the capture begun above. GoogleTest allows one capture of standard error at a time, so
    // this must run before the next Load.
    box = ::testing::internal::GetCapturedStderr();
    return loaded;
  }
  // What the last Load wrote to standard error: empty after a clean load, otherwise the title, a
  // colon, the message and a newline.
  std::string box;
};

TEST_F(SettingsTest, ReadsEveryKeyIntoItsField) {
  ASSERT_TRUE(Load());
  EXPECT_EQ(form->GetSettings().username, "dealer");
  EXPECT_EQ(form->GetSettings().password, "secret");
  EXPECT_EQ(form->GetSettings().upload_dir, Dir() + "upload/");
  EXPECT_EQ(form->GetSettings().move_dir, Dir() + "archive/");
  EXPECT_EQ(form->GetSettings().download_dir, Dir() + "download/");
  EXPECT_EQ(form->GetSettings().port, 8080);
  EXPECT_EQ(form->GetSettings().expert_codes[0], "");
  EXPECT_EQ(form->GetSettings().expert_codes[1], "pom");
  EXPECT_EQ(form->GetSettings().expert_codes[2], "pro");
  // Put together from the protocol, host, port and servlet path, so this one string checks that
  // all four fit.
  EXPECT_EQ(BaseURL(form->GetSettings()), "http://127.0.0.1:8080/tolva/");
  EXPECT_EQ(catalogue.Language(), "DE");
  EXPECT_EQ(box, "");
  EXPECT_EQ(http->configured.connect_timeout_seconds, 30);
  EXPECT_EQ(http->configured.response_timeout_seconds, 300);
  EXPECT_FALSE(http->configured.https);
}

TEST_F(SettingsTest, FirstMatchingLineWinsAndValuesKeepTheirSpaces) {
  // Lines placed before the standard ones win over them.
  ASSERT_TRUE(Load("lang=EN \nUSERNAME= dealer 2\n", "HOST=example.org \nServletPath =ignored\n"));
  // The host alone is trimmed: it is checked and used as one name.
  EXPECT_EQ(form->GetSettings().host, "example.org");
  // Only the text before the equals sign names the key, and the blank after it belongs to the
  // value. The case of a key does not matter: HOST here and Host in a later test set the same
  // field.
  EXPECT_EQ(form->GetSettings().username, " dealer 2");
  EXPECT_EQ(form->GetSettings().lang, "EN ");
  // The extra line has a blank before its equals sign, so its key is not ServletPath and the
  // standard line still gives the value.
  EXPECT_EQ(form->GetSettings().servlet_path, "tolva");
}

TEST_F(SettingsTest, PortIsTrimmedAndKeepsItsLow16Bits) {
  // 73616 - 65536 = 8080, and -1 has all of its low 16 bits set, which gives 65535. A leading $
  // marks hexadecimal: 1F90 is 8080. Tabs and carriage returns are trimmed like blanks.
  const std::pair<const char*, int> cases[] = {
      {" 8080 ", 8080}, {"73616", 8080}, {"-1", 65535}, {"$1F90", 8080}, {"\t80\r", 80}};
  for (const auto& [value, port] : cases) {
    ASSERT_TRUE(Load("", std::string("Port=") + value + "\n")) << value;
    EXPECT_EQ(form->GetSettings().port, port) << value;
  }
}

// The box (standard error) and the log both say which file, key and value,
// and why; the log, opened before, in the language the settings name.
TEST_F(SettingsTest, ABadPortShowsTheBoxWritesTheLogAndStopsTheRun) {
  const std::string of_client = " of \"" + PathText(Dir() + kClientFileName) + "\": ";
  // 2147483648 is one more than a signed 32-bit integer holds, so it is refused before any cut to
  // 16 bits. In the last case the #Port line does not count as Port, and the empty Port line is
  // the first match: the standard line after it does not step in.
  const std::pair<const char*, std::string> cases[] = {
      {"Port=8080x\n", "Port=\"8080x\"" + of_client + "it is not a whole number."},
      {"Port= \n", "Port" + of_client + "it is empty, and it must be a whole number."},
      {"Port=2147483648\n", "Port=\"2147483648\"" + of_client + "it is not a whole number."},
      {"#Port=1\nPort=\n", "Port" + of_client + "it is empty, and it must be a whole number."},
  };
  for (const auto& [line, message] : cases) {
    EXPECT_FALSE(Load("", line)) << line;
    EXPECT_EQ(box, "TolvaClient: Cannot use the setting " + message + "\n");
    const std::string log = ReadTextFile(Dir() + "run.log");
    EXPECT_NE(log.find("E:-1-"), std::string::npos) << log;
    EXPECT_NE(log.find("ErrSettings Cannot use the setting " + message + "\r\n"), std::string::npos) << log;
    // The result keeps the bare message, without the title the box puts before it or the log's
    // entry prefix, so that a caller can report it again.
    EXPECT_EQ(form->LastRun().first_error, "Cannot use the setting " + message);
  }
}

TEST_F(SettingsTest, AMissingClientFileIsNamedInTheBoxAndTheLog) {
  WriteSettings();
  // The settings file stays, so the log is already open when reading the client file fails, and
  // the error can be written there as well.
  std::filesystem::remove(Dir() + kClientFileName);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(form->LoadSettings());
  const std::string message = "Cannot open file \"" + Dir() + "TolvaClient.properties\". No such file or directory";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "TolvaClient: " + message + "\n");
  const std::string log = ReadTextFile(Dir() + "run.log");
  // rfind from position 0 is a test for the beginning: the error must be the log's first entry.
  EXPECT_EQ(log.rfind("E:-1-"), 0u) << log;
  EXPECT_TRUE(log.ends_with("ErrSettings " + message + "\r\n")) << log;
}

TEST_F(SettingsTest, ALogThatCannotBeCreatedStopsBeforeAnyOtherKey) {
  // The setting is named, and the file that could not be made: the log's
  // lock comes first.
  const struct {
    const char* name;
    const char* setting;
    const char* file;
    const char* reason;
  } cases[] = {
      {"", "LogFileNameTolva", "", "Is a directory"},
      {"missing/run.log", "LogFileNameTolva=\"missing/run.log\"", "missing/run.log.lock", "No such file or directory"},
  };
  // An empty name resolves to the executable's directory itself, which cannot be opened as a log.
  // With a missing directory the lock file, made before the log, is what fails.
  for (const auto& c : cases) {
    EXPECT_FALSE(Load(std::string("LogFileNameTolva=") + c.name + "\n")) << c.name;
    EXPECT_EQ(box, "TolvaClient: Cannot use the setting " + std::string(c.setting) + " of \"" +
                       PathText(Dir() + kSettingsFileName) + "\": Cannot create file \"" + PathText(Dir() + c.file) +
                       "\". " + c.reason + ".\n");
    // The login keys are read only after the log is open, so a failure here leaves the field as
    // the reset made it.
    EXPECT_EQ(form->GetSettings().username, "");
    // An empty log name would give a lock file called just .lock; the refusal must not leave one
    // behind.
    EXPECT_FALSE(std::filesystem::exists(Dir() + ".lock")) << c.name;
  }
}

TEST_F(SettingsTest, ASettingsFileHeldOpenByAnotherProgramIsRead) {
  WriteSettings();
  // An editor with the file open for writing, as a viewer holds it for reading.
  auto writer = env.AppendFile(Dir() + kSettingsFileName);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(form->LoadSettings());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(form->GetSettings().username, "dealer");
}

TEST_F(SettingsTest, MissingKeysLeaveEmptyValuesAndTheLanguageEmpty) {
  // The log name has to stay even in this smallest file, since LoadSettings cannot succeed without
  // opening a log.
  WriteTextFile(Dir() + kSettingsFileName, "LogFileNameTolva=run.log\n");
  WriteTextFile(Dir() + kClientFileName, "Port=80\n");
  ASSERT_TRUE(form->LoadSettings());
  // An empty directory setting means the executable's own directory, not no directory.
  EXPECT_EQ(form->GetSettings().upload_dir, Dir());
  EXPECT_EQ(form->GetSettings().expert_codes[1], "");
  EXPECT_EQ(catalogue.Language(), "");
  // Without a language no text is found, and the catalogue answers with this fixed text instead of
  // throwing.
  EXPECT_EQ(catalogue.GetMessage("SuccUp"), "Error: Message not found");
}

TEST_F(SettingsTest, ConnectionKeysConfigureTheHttpClient) {
  ASSERT_TRUE(Load("", "Protocol=HTTPS\nCACertFile=/etc/ca.pem\nConnectTimeout=5\nResponseTimeout= 60\n"));
  EXPECT_TRUE(http->configured.https);
  EXPECT_EQ(http->configured.ca_cert_file, "/etc/ca.pem");
  EXPECT_EQ(http->configured.connect_timeout_seconds, 5);
  EXPECT_EQ(http->configured.response_timeout_seconds, 60);
  EXPECT_EQ(BaseURL(form->GetSettings()), "https://127.0.0.1:8080/tolva/");
  // The HTTP client is configured as the last step of LoadSettings, so a refused value does not
  // get as far as the client.
  EXPECT_FALSE(Load("", "ConnectTimeout=soon\n"));
  EXPECT_EQ(box, "TolvaClient: Cannot use the setting ConnectTimeout=\"soon\" of \"" + PathText(Dir() + kClientFileName) +
                     "\": it is not a whole number.\n");
}

TEST_F(SettingsTest, TimeAndSizeLimitsHaveDefaultsAndRefuseNegativeValues) {
  ASSERT_TRUE(Load());
  EXPECT_EQ(http->configured.post_timeout_seconds, 900);
  // 64 shifted left by 20 bits is 67108864 bytes, or 64 MiB.
  EXPECT_EQ(http->configured.max_response_bytes, size_t{64} << 20);
  // RunTimeout=0 is accepted here and -1 is refused below, so zero is the lowest value allowed.
  ASSERT_TRUE(Load("", "PostTimeout=20\nMaxResponseBytes=1024\nRunTimeout=0\n"));
  EXPECT_EQ(http->configured.post_timeout_seconds, 20);
  EXPECT_EQ(http->configured.max_response_bytes, 1024u);
  EXPECT_FALSE(Load("", "RunTimeout=-1\n"));
  EXPECT_EQ(box, "TolvaClient: Cannot use the setting RunTimeout=\"-1\" of \"" + PathText(Dir() + kClientFileName) +
                     "\": it must not be negative.\n");
  EXPECT_FALSE(Load("", "MaxResponseBytes=lots\n"));
  EXPECT_EQ(box, "TolvaClient: Cannot use the setting MaxResponseBytes=\"lots\" of \"" +
                     PathText(Dir() + kClientFileName) + "\": it is not a whole number.\n");
}

// A setting that would quietly send the password in clear text, or to
// another place than the server, is an error rather than a guess.
TEST_F(SettingsTest, ProtocolAndHostThatWouldWeakenTheConnectionAreRefused) {
  const struct {
    std::string line;
    bool accepted;
  } cases[] = {
      {"Protocol=http", true},       {"Protocol= HTTPS \t", true},  {"Protocol=", true},
      {"Protocol=ftp", false},       {"Protocol=htps", false},       {"Protocol=https x", false},
      {"Host=orders.example.org", true}, {"Host=[::1]", true},        {"Host= 10.0.0.1 ", true},
      {"Host=user:pw@server", false}, {"Host=server/path", false},   {"Host=http://server", false},
      {"Host=ser ver", false},        {"Host=server:8080", false},   {"Host=server?x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load("", c.line + "\n"), c.accepted) << c.line;
    if (!c.accepted) {
      // The value is shown, user information masked.
      const std::string value = c.line.substr(c.line.find('=') + 1);
      const size_t at = value.rfind('@');
      // Everything before the last @ is replaced: user:pw@server must show as ***@server. A value
      // without an @ is shown whole.
      EXPECT_NE(box.find(at == std::string::npos ? value : "***" + value.substr(at)), std::string::npos) << box;
      EXPECT_EQ(box.find("pw@"), std::string::npos) << box;
    }
  }
}

struct DirectoryCase {
  const char* value;
  std::string expected;  // "@" stands for the executable's directory
};

TEST_F(SettingsTest, DirectoriesAreAbsoluteAndEndInASlash) {
  // A relative value is put after the executable's directory, and a slash is added only where none
  // ends the value, so / stays as it is. Blanks are part of the name and are kept on both sides.
  const DirectoryCase cases[] = {
      {"", "@"}, {"orders", "@orders/"}, {"orders/", "@orders/"}, {"a/b", "@a/b/"},
      {"/srv/orders", "/srv/orders/"}, {"/srv/orders/", "/srv/orders/"}, {"/", "/"},
      {" orders ", "@ orders /"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Load(std::string("FileUploadDir=") + c.value + "\nFileMoveDir=" + c.value + "\nFileDownloadDir=" +
                     c.value + "\n"))
        << c.value;
    std::string expected = c.expected[0] == '@' ? Dir() + c.expected.substr(1) : c.expected;
    EXPECT_EQ(form->GetSettings().upload_dir, expected) << '"' << c.value << '"';
    EXPECT_EQ(form->GetSettings().move_dir, expected) << '"' << c.value << '"';
    EXPECT_EQ(form->GetSettings().download_dir, expected) << '"' << c.value << '"';
  }
}

TEST_F(SettingsTest, LoginFieldsHeadEveryRequestWithTheChosenExpertCode) {
  ASSERT_TRUE(Load());
  const RunControl run_control(&env);
  const RequestTransport transport(form->GetSettings(), *http, catalogue, run_control);
  // The number picks the entry of expert_codes: 2 is pro and 1 is pom in the standard settings.
  // Extra fields follow the login fields.
  EXPECT_EQ(transport.LoginFields(2).Lines(), kLoginPro);
  EXPECT_EQ(transport.LoginFields(1, {"x=1"}).Lines(), LoginPomAnd({"x=1"}));
}

TEST_F(SettingsTest, LogKeepAndStatusFileReachTheLogAndTheForm) {
  WriteTextFile(Dir() + "run.log", "last run");
  ASSERT_TRUE(Load("LogKeep= 2 \nStatusFile=state/status.json\n"));
  // LogKeep=2 makes opening the log move the earlier run.log to run.log.1 instead of losing it.
  EXPECT_EQ(ReadTextFile(Dir() + "run.log.1"), "last run");
  EXPECT_EQ(form->StatusFileName(), Dir() + "state/status.json");
  // Removed so that the check below can tell a new rotation from this old file. The next load
  // names no LogKeep, which counts as 0.
  std::filesystem::remove(Dir() + "run.log.1");
  ASSERT_TRUE(Load("StatusFile=/var/lib/tolva/status.json\n"));
  EXPECT_EQ(form->StatusFileName(), "/var/lib/tolva/status.json");
  EXPECT_FALSE(std::filesystem::exists(Dir() + "run.log.1")) << "LogKeep=0 still rotated";
  ASSERT_TRUE(Load());
  // Unlike a directory setting, a missing StatusFile stays empty and is not resolved against the
  // executable's directory, because empty means that there is none.
  EXPECT_EQ(form->StatusFileName(), "");
  EXPECT_FALSE(Load("LogKeep=all\n"));
  // Before the log: the box alone says it.
  EXPECT_EQ(box, "TolvaClient: Cannot use the setting LogKeep=\"all\" of \"" + PathText(Dir() + kSettingsFileName) +
                     "\": it is not a whole number.\n");
}

}  // namespace
}  // namespace tolva
