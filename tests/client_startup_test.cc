// The built client as a dealer's scheduler starts it, before any server exchange.
#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"
#include "tests/client_install.h"
#include "tests/scripted_order_server.h"
#include "tests/socket_errors.h"
#include "tests/test_env.h"
#include "tests/text_files.h"
#include "tests/process.h"

namespace tolva {
namespace {

using testing::ClientInstall;
using testing::WriteTextFile;

// A port where nothing listens: start-up must not need the server.
constexpr int kNoServer = 9;

TEST(ClientStartupTest, WithoutArgumentsTheLogHoldsOnlyTheSummary) {
  ClientInstall client;
  client.WriteSettings(kNoServer);
  ProcessExit exit = client.Run({});
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(client.Log(), "\r\n0 item(s) processed.\r\nNo errors. \r\n");
  EXPECT_EQ(client.Stderr(), "");
}

#ifndef _WIN32
// Started through a symbolic link (a package's, an administrator's), the
// client finds its files beside the file the link points to. The link is made
// here, so this runs on Linux, also for the Windows client under Wine, which
// gives a Windows program the link's name as its module's, as Windows does.
TEST(ClientStartupTest, AStartThroughASymbolicLinkFindsTheFilesBesideTheTarget) {
  ClientInstall client;
  client.WriteSettings(kNoServer);
  testing::TempDir elsewhere;
  std::vector<std::string> argv = client.Argv({});
  const std::string link = elsewhere.path() + ExtractFileName(argv.back());
  std::filesystem::create_symlink(argv.back(), link);
  argv.back() = link;
  ProcessExit exit =
      RunProcess(argv, elsewhere.path() + "stdout.txt", elsewhere.path() + "stderr.txt", std::chrono::seconds(60));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(testing::ReadTextFile(elsewhere.path() + "stderr.txt"), "");
  EXPECT_EQ(client.Log(), "\r\n0 item(s) processed.\r\nNo errors. \r\n");
  EXPECT_EQ(testing::FileNames(elsewhere.path()),
            (std::set<std::string>{ExtractFileName(link), "stdout.txt", "stderr.txt"}));
}
#endif

// A settings error as the administrator meets it: one line on standard
// error, an E: entry in the log (in the language the settings name), and
// the status file's first error, each naming the file, the key, the value
// and why; no run takes place.
TEST(ClientStartupTest, SettingsErrorsReachTheBoxTheLogAndTheStatusFile) {
  struct Case {
    const char* name;
    std::string extra_client;
    bool remove_client_file;
    std::string message;  // %s: the client file's path
  };
  const Case cases[] = {
      {"bad port", "Port=abc\r\n", false, "Cannot use the setting Port=\"abc\" of \"%s\": it is not a whole number."},
      {"empty port", "Port=\r\n", false,
       "Cannot use the setting Port of \"%s\": it is empty, and it must be a whole number."},
      {"client file missing", "", true, "Cannot open file \"%s\". No such file or directory"},
  };
  for (const auto& c : cases) {
    ClientInstall client;
    client.WriteSettings(kNoServer, "StatusFile=status.json\r\n", c.extra_client);
    if (c.remove_client_file) std::filesystem::remove(client.Path("TolvaClient.properties"));
    ProcessExit exit = client.Run({"A", "-PROMO", "--failure-exit-code=2"});
    EXPECT_EQ(exit.exit_code, 2) << c.name;
    std::string message = c.message;
    message.replace(message.find("%s"), 2, client.Path("TolvaClient.properties"));
    EXPECT_EQ(client.Stderr(), "TolvaClient: " + message + "\n") << c.name;
    const std::string log = client.Log();
    EXPECT_EQ(log.rfind("E:-1-["), 0u) << c.name << "\n" << log;
    EXPECT_TRUE(log.ends_with("]The settings cannot be used, the run does not take place: " + message + "\r\n"))
        << c.name << "\n" << log;
    const std::string status = testing::ReadTextFile(client.Path("status.json"));
    EXPECT_NE(status.find("\"failed\": true"), std::string::npos) << c.name << "\n" << status;
    EXPECT_NE(status.find("\"failed_item\": \"settings\""), std::string::npos) << c.name << "\n" << status;
    std::string as_json;
    for (char ch : message) as_json += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    EXPECT_NE(status.find("\"first_error\": \"" + as_json + "\""), std::string::npos) << c.name << "\n" << status;
  }
}

// The log's own keys are read before the log: a LogKeep out of range, or a
// log name that cannot be created, stops the run before the lock is taken or
// any log is renamed. With no log to write to, standard error and the status
// file still name the key, the value and why.
TEST(ClientStartupTest, ALogKeyThatCannotBeUsedEndsBeforeTheLogAndReachesTheStatusFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"LogKeep=-1", "LogKeep=\"-1\" of \"%s\": it must not be negative."},
      {"LogKeep=10000000", "LogKeep=\"10000000\" of \"%s\": it must be at most 1000."},
      {"LogFileNameTolva=missing/run.log",
       "LogFileNameTolva=\"missing/run.log\" of \"%s\": Cannot create file \"%l\". No such file or directory."},
  };
  for (const auto& [line, message] : cases) {
    ClientInstall client;
    client.WriteSettings(kNoServer, line + "\r\nStatusFile=status.json\r\n");
    WriteTextFile(client.Path("run.log"), "last run\r\n");
    ProcessExit exit = client.Run({"A", "--failure-exit-code=3"});
    EXPECT_EQ(exit.exit_code, 3) << line;
    std::string shown = message;
    shown.replace(shown.find("%s"), 2, client.Path("TolvaSettings.properties"));
    // The lock's path as the client shows it, with its own separators.
    if (shown.find("%l") != std::string::npos)
      shown.replace(shown.find("%l"), 2, PathText(client.Path("missing/run.log.lock")));
    EXPECT_EQ(client.Stderr(), "TolvaClient: Cannot use the setting " + shown + "\n") << line;
    EXPECT_EQ(client.Log(), "last run\r\n") << line;
    EXPECT_FALSE(std::filesystem::exists(client.Path("run.log.1"))) << line;
    EXPECT_FALSE(std::filesystem::exists(client.Path("run.log.lock"))) << line;
    const std::string status = testing::ReadTextFile(client.Path("status.json"));
    EXPECT_NE(status.find("\"failed\": true"), std::string::npos) << line << "\n" << status;
    EXPECT_NE(status.find("\"failed_item\": \"settings\""), std::string::npos) << line << "\n" << status;
    EXPECT_NE(status.find("Cannot use the setting " + shown.substr(0, shown.find('"'))), std::string::npos)
        << line << "\n" << status;
  }
}

// What a scheduler sees: without the option the exit code says only whether
// a failure escaped; with it, every run that reports a failure says so too.
TEST(ClientStartupTest, TheExitCodeTellsASchedulerWhetherTheRunFailed) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const ClientInstall&)> prepare;
    int exit_code;
  } cases[] = {
      {"a run without failure", {"--failure-exit-code=2"}, nullptr, 0},
      {"a failed run without the option", {"A"}, [](const ClientInstall& c) {
         std::filesystem::remove_all(c.Path("upload"));
       }, 0},
      {"a failed run", {"A", "--failure-exit-code=2"}, [](const ClientInstall& c) {
         std::filesystem::remove_all(c.Path("upload"));
       }, 2},
      {"a settings error", {"--failure-exit-code=3"}, [](const ClientInstall& c) {
         WriteTextFile(c.Path("TolvaClient.properties"), "Port=x\r\n");
       }, 3},
      {"no settings file at all", {"--failure-exit-code=3"}, [](const ClientInstall& c) {
         std::filesystem::remove(c.Path("TolvaSettings.properties"));
       }, 3},
      {"an escaped failure", {"-DLONLY", "--failure-exit-code=2"}, nullptr, 1},
      {"an unusable option", {"A", "--failure-exit-code=two"}, nullptr, 2},
  };
  for (const auto& c : cases) {
    ClientInstall client;
    client.WriteSettings(kNoServer);
    if (c.prepare) c.prepare(client);
    ProcessExit exit = client.Run(c.args);
    EXPECT_TRUE(exit.exited) << c.name;
    EXPECT_EQ(exit.exit_code, c.exit_code) << c.name;
  }
}

TEST(ClientStartupTest, AnUnusableOptionIsReportedAndNothingRuns) {
  ClientInstall client;
  client.WriteSettings(kNoServer);
  WriteTextFile(client.Path("upload/4711_A.txt"), "A 1\r\n");
  ProcessExit exit = client.Run({"A", "--failure-exit-code=256"});
  EXPECT_EQ(exit.exit_code, 2);
  // Before the run starts, standard error is still in the C runtime's text
  // mode, which ends a line on Windows with CR LF.
#ifdef _WIN32
  const char line_end[] = "\r\n";
#else
  const char line_end[] = "\n";
#endif
  EXPECT_EQ(client.Stderr(), std::string("TolvaClient: not an exit code from 0 to 255: --failure-exit-code=256") + line_end);
  EXPECT_FALSE(std::filesystem::exists(client.Path("run.log")));
  EXPECT_TRUE(std::filesystem::exists(client.Path("upload/4711_A.txt")));
}

// --check against a listening server and against none: one line a check on
// standard output, the exit code a scheduler or an administrator can test,
// no request and no log touched.
TEST(ClientStartupTest, CheckReportsEachCheckAndSendsNothing) {
  testing::ScriptedOrderServer server;
  const struct {
    const char* name;
    int port;
    std::vector<std::string> args;
    int exit_code;
    std::string server_line;
  } cases[] = {
      {"server listening", server.port(), {"--check"}, 0, "OK   server: http://127.0.0.1:"},
      {"no server", kNoServer, {"--check"}, 2, "FAIL server: http://127.0.0.1:9/: " + testing::RefusedConnectionLine()},
      {"no server, failure exit code", kNoServer, {"--check", "--failure-exit-code=3"}, 3, "FAIL server:"},
      {"no server, failure exit code 0", kNoServer, {"--check", "--failure-exit-code=0"}, 0, "FAIL server:"},
      {"no server, the option in capitals", kNoServer, {"--CHECK", "--FAILURE-EXIT-CODE=4"}, 4, "FAIL server:"},
  };
  for (const auto& c : cases) {
    ClientInstall client;
    client.WriteSettings(c.port);
    WriteTextFile(client.Path("run.log"), "last run\r\n");
    ProcessExit exit = client.Run(c.args);
    EXPECT_EQ(exit.exit_code, c.exit_code) << c.name;
    std::string out = client.Stdout();
    EXPECT_EQ(out.rfind("OK   settings: ", 0), 0u) << c.name << "\n" << out;
    EXPECT_NE(out.find(c.server_line), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7) << c.name << "\n" << out;
    EXPECT_EQ(client.Log(), "last run\r\n") << c.name;
  }
  EXPECT_TRUE(server.Calls().empty());
}

TEST(ClientStartupTest, AnotherRunsLockRefusesAndEveryKeptLogStays) {
  ClientInstall client;
  client.WriteSettings(kNoServer, "LogKeep=2\r\nStatusFile=status.json\r\n");
  WriteTextFile(client.Path("run.log"), "running\r\n");
  // The running run's status: the refused start is no run and leaves it.
  WriteTextFile(client.Path("status.json"), "the running run's\n");
  WriteTextFile(client.Path("run.log.1"), "earlier\r\n");
  auto other_run = Env::Default()->CreateLockedFile(client.Path("run.log.lock"));
  ProcessExit exit = client.Run({});
  EXPECT_EQ(exit.exit_code, 0);
  // The refusal names the holder: here this test's process.
  EXPECT_EQ(client.Stderr().rfind("TolvaClient: Cannot create file \"" + client.Path("run.log") +
                                      "\". Another run of the client is in progress and holds its lock file \"" +
                                      client.Path("run.log.lock") + "\": process " +
                                      std::to_string(testing::ThisProcessId()) + " since ",
                                  0),
            0u)
      << client.Stderr();
  EXPECT_EQ(client.Log(), "running\r\n");
  EXPECT_EQ(testing::ReadTextFile(client.Path("status.json")), "the running run's\n");
  EXPECT_EQ(testing::ReadTextFile(client.Path("run.log.1")), "earlier\r\n");
  EXPECT_FALSE(std::filesystem::exists(client.Path("run.log.2")));
  other_run.reset();
  EXPECT_EQ(client.Run({}).exit_code, 0);
  EXPECT_EQ(testing::ReadTextFile(client.Path("run.log.2")), "earlier\r\n");
  EXPECT_EQ(testing::ReadTextFile(client.Path("run.log.1")), "running\r\n");
}

// Windows has no pseudo-terminal to hand to a child; its console output is
// written by character and is not observed by these tests.
#ifndef _WIN32
// A pseudo-terminal in raw mode, to stand for the administrator's terminal.
class Terminal {
 public:
  Terminal() {
    main_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (main_ < 0 || ::grantpt(main_) != 0 || ::unlockpt(main_) != 0 || ::ptsname(main_) == nullptr) return;
    path_ = ::ptsname(main_);
    // Held open here, so what the client wrote stays readable after it ended.
    side_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(side_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(side_, TCSANOW, &raw);
    ::fcntl(main_, F_SETFL, O_NONBLOCK);
  }
  ~Terminal() {
    if (side_ >= 0) ::close(side_);
    if (main_ >= 0) ::close(main_);
  }
  bool available() const { return side_ >= 0; }
  const std::string& path() const { return path_; }
  std::string Shown() {
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(main_, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    return shown;
  }

 private:
  int main_ = -1, side_ = -1;
  std::string path_;
};

TEST(ClientStartupTest, OnATerminalTheLogIsShownAsWrittenUnlessQuiet) {
  ClientInstall client;
  client.WriteSettings(kNoServer);
  const std::string log = "\r\n0 item(s) processed.\r\nNo errors. \r\n";
  {
    Terminal terminal;
    if (!terminal.available()) GTEST_SKIP() << "no pseudo-terminal on this system";
    ProcessExit exit = RunProcess(client.Argv({}), terminal.path(), client.Path("stderr.txt"), std::chrono::seconds(60));
    EXPECT_EQ(exit.exit_code, 0);
    EXPECT_EQ(client.Log(), log);
    EXPECT_EQ(terminal.Shown(), "\n0 item(s) processed.\nNo errors. \n");
  }
  {
    Terminal terminal;
    ProcessExit exit = RunProcess(client.Argv({"--quiet"}), terminal.path(), client.Path("stderr.txt"),
                                  std::chrono::seconds(60));
    EXPECT_EQ(exit.exit_code, 0);
    EXPECT_EQ(client.Log(), log);
    EXPECT_EQ(terminal.Shown(), "");
  }
  EXPECT_EQ(client.Run({}).exit_code, 0);
  EXPECT_EQ(client.Stdout(), "") << "no terminal, and yet shown";
}
#endif

TEST(ClientStartupTest, HelpAndVersionPrintAndTouchNothing) {
  for (const char* word : {"--help", "--version"}) {
    ClientInstall client;
    client.WriteSettings(kNoServer);
    WriteTextFile(client.Path("run.log"), "last run\r\n");
    ProcessExit exit = client.Run({"A", word});
    EXPECT_EQ(exit.exit_code, 0) << word;
    EXPECT_NE(client.Stdout().find(std::string(word) == "--help" ? "Usage: TolvaClient" : "TolvaClient "),
              std::string::npos)
        << word;
    EXPECT_EQ(client.Log(), "last run\r\n") << word;
  }
}

TEST(ClientStartupTest, AMissingCatalogueStillWritesEveryEntry) {
  ClientInstall client;
  client.WriteSettings(kNoServer);
  std::filesystem::remove(client.Path("TolvaMessages.dat"));
  EXPECT_EQ(client.Run({}).exit_code, 0);
  EXPECT_EQ(client.Log(), "\r\n0 Error: Message not found\r\nError: Message not found \r\n");
}

// A catalogue held open by an installer or an editor is read; one saved in
// no encoding the client takes (UTF-16 without its mark) is reported with
// its name and encoding, and exit code 1.
TEST(ClientStartupTest, AHeldCatalogueIsReadAndOneInNoTextEncodingIsReported) {
  ClientInstall client;
  client.WriteSettings(kNoServer);
  {
    auto installer = Env::Default()->AppendFile(client.Path("TolvaMessages.dat"));
    EXPECT_EQ(client.Run({}).exit_code, 0);
    EXPECT_EQ(client.Log(), "\r\n0 item(s) processed.\r\nNo errors. \r\n");
  }
  WriteTextFile(client.Path("TolvaMessages.dat"), testing::Utf16File(u"[EN]\r\nNoErr=No errors.\r\n",
                                                                     testing::kLittleEndian, false));
  ProcessExit exit = client.Run({});
  EXPECT_EQ(exit.exit_code, 1);
  EXPECT_EQ(client.Stderr(), "Application Error: EFileUnusable: Cannot open file \"" +
                                 client.Path("TolvaMessages.dat") +
                                 "\". It holds NUL bytes (the first is byte 2), as UTF-16 without a byte-order mark "
                                 "does; save it as UTF-8 or as UTF-16 with a byte-order mark.\n");
}

// Standard output as written, with Windows' text mode's CR LF read as LF.
std::string StdoutLines(const ClientInstall& client) {
  std::string out = client.Stdout();
  std::erase(out, '\r');
  return out;
}

// Both settings files as Notepad's "Unicode" and "Unicode big endian" save
// them: the run and --check read every key, the catalogue in the language
// named.
TEST(ClientStartupTest, SettingsInUtf16AreReadByTheRunAndTheCheck) {
  for (testing::Utf16ByteOrder order : {testing::kLittleEndian, testing::kBigEndian}) {
    ClientInstall client;
    client.WriteSettings(kNoServer);
    for (const char* name : {"TolvaSettings.properties", "TolvaClient.properties"}) {
      const std::string utf8 = testing::ReadTextFile(client.Path(name));
      WriteTextFile(client.Path(name), testing::Utf16File(std::u16string(utf8.begin(), utf8.end()), order));
    }
    EXPECT_EQ(client.Run({}).exit_code, 0) << order;
    EXPECT_EQ(client.Stderr(), "") << order;
    EXPECT_EQ(client.Log(), "\r\n0 item(s) processed.\r\nNo errors. \r\n") << order;
    client.Run({"--check"});
    const std::string out = StdoutLines(client);
    EXPECT_EQ(out.rfind("OK   settings: ", 0), 0u) << out;
    EXPECT_NE(out.find("OK   catalogue: texts for the language \"EN\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OK   upload directory: " + client.Path("upload")), std::string::npos) << out;
  }
}

// --check with a settings error names it and checks the catalogue only for
// the language the settings could give.
TEST(ClientStartupTest, CheckWithASettingsErrorChecksTheCatalogueForTheLanguageRead) {
  ClientInstall client;
  client.WriteSettings(kNoServer, "", "Port=abc\r\n");
  client.Run({"--check"});
  EXPECT_EQ(StdoutLines(client), "FAIL settings: Cannot use the setting Port=\"abc\" of \"" +
                                 client.Path("TolvaClient.properties") + "\": it is not a whole number.\n"
                                 "OK   catalogue: texts for the language \"EN\"\n");
  std::filesystem::remove(client.Path("TolvaSettings.properties"));
  client.Run({"--check"});
  EXPECT_EQ(StdoutLines(client), "FAIL settings: Cannot open file \"" + client.Path("TolvaSettings.properties") +
                                 "\". No such file or directory\n"
                                 "OK   catalogue: " + client.Path("TolvaMessages.dat") +
                                 " read (the language is not known: the settings cannot be read)\n");
}

#ifndef _WIN32
// Another process holding a file open for reading, as tail -f, less, an
// editor or a backup agent does, until it is stopped.
class Reader {
 public:
  explicit Reader(const std::string& path, const testing::TempDir& dir)
      : out_(dir.path() + "reader.out"),
        process_({"/bin/sh", "-c", "exec 3<\"$0\"; echo held; exec sleep 60", path}, out_, dir.path() + "reader.err") {
    for (int i = 0; i < 500 && testing::ReadTextFile(out_).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(testing::ReadTextFile(out_), "held\n");
  }
  ~Reader() {
    process_.Kill(SIGKILL);
    process_.Wait(std::chrono::seconds(10));
  }

 private:
  std::string out_;
  ChildProcess process_;
};

// A reader of the settings, the client file or the catalogue stops no run:
// another process with it open read-only, and a read lease held on it.
TEST(ClientStartupTest, AReaderOfTheSettingsOrTheCatalogueStopsNoRun) {
  for (const char* name : {"TolvaSettings.properties", "TolvaClient.properties", "TolvaMessages.dat"}) {
    ClientInstall client;
    client.WriteSettings(kNoServer);
    testing::TempDir reader_dir;
    {
      Reader reader(client.Path(name), reader_dir);
      EXPECT_EQ(client.Run({"--failure-exit-code=2"}).exit_code, 0) << name << ": " << client.Stderr();
      EXPECT_EQ(client.Log(), "\r\n0 item(s) processed.\r\nNo errors. \r\n") << name;
    }
    const int fd = ::open(client.Path(name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const bool leased = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    EXPECT_EQ(client.Run({"--failure-exit-code=2"}).exit_code, 0) << name << ": " << client.Stderr();
    if (leased) {
      EXPECT_EQ(::fcntl(fd, F_GETLEASE), F_RDLCK) << name << ": the client broke the reader's lease";
    }
    ::close(fd);
  }
}

// The watching client reads its settings again for every run: a reader that
// holds them ends nothing, neither at the start nor at an order's run.
TEST(ClientStartupTest, AWatchingClientWatchesOnWhileAReaderHoldsItsSettings) {
  ClientInstall client;
  // No server: every run fails, and the next comes within a second or two.
  client.WriteSettings(kNoServer, "FileSettleSeconds=0\r\nWatchRetrySeconds=1\r\nWatchPollSeconds=1\r\n");
  testing::TempDir reader_dir;
  Reader reader(client.Path("TolvaSettings.properties"), reader_dir);
  ChildProcess watching(client.Argv({"A", "--watch"}), client.Path("stdout.txt"), client.Path("stderr.txt"));
  auto log_has = [&](const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      const std::string log = client.Log();
      if (log.find(text) != std::string::npos && log.find("processed.") != std::string::npos) return true;
      if (!watching.Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  EXPECT_TRUE(log_has("Transfer started: A")) << client.Stderr();
  WriteTextFile(client.Path("upload/4711_A.txt"), "A 1\r\n");
  EXPECT_TRUE(log_has("Start of processing: 4711_A.txt")) << client.Stderr() << client.Log();
  EXPECT_TRUE(watching.Running()) << client.Stderr();
  watching.Kill(SIGTERM);
  EXPECT_TRUE(watching.Wait(std::chrono::seconds(10)).exited);
  EXPECT_EQ(client.Stderr().find("Cannot open file"), std::string::npos) << client.Stderr();
}
#endif

// Two starts at the same moment: one runs, and one that the lock refuses
// names the run that holds it; never are both refused.
TEST(ClientStartupTest, TwoStartsAtTheSameMomentAreNeverBothRefused) {
  ClientInstall client;
  client.WriteSettings(kNoServer);
  testing::TempDir out;
  for (int pair = 0; pair < 10; ++pair) {
    ChildProcess first(client.Argv({"--failure-exit-code=2"}), out.path() + "1.out", out.path() + "1.err");
    ChildProcess second(client.Argv({"--failure-exit-code=2"}), out.path() + "2.out", out.path() + "2.err");
    const ProcessExit exits[] = {first.Wait(std::chrono::seconds(60)), second.Wait(std::chrono::seconds(60))};
    int ran = 0;
    for (int i = 0; i < 2; ++i) {
      const std::string err = testing::ReadTextFile(out.path() + std::to_string(i + 1) + ".err");
      if (exits[i].exit_code == 0 && err.empty()) {
        ++ran;
        continue;
      }
      EXPECT_EQ(exits[i].exit_code, 2) << pair << ": " << err;
      EXPECT_NE(err.find("Another run of the client is in progress and holds its lock file \"" +
                         client.Path("run.log.lock") + "\": process "),
                std::string::npos)
          << pair << ": " << err;
    }
    EXPECT_GE(ran, 1) << "pair " << pair << ": both starts were refused";
  }
}

}  // namespace
}  // namespace tolva
