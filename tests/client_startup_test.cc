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

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "tests/client_install.h"
#include "tests/scripted_order_server.h"
#include "tests/socket_errors.h"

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

TEST(ClientStartupTest, SettingsErrorsShowTheBoxAndEndWithoutARun) {
  struct Case {
    const char* name;
    std::string extra_client;
    bool remove_client_file;
    std::string box;
  };
  const Case cases[] = {
      {"bad port", "Port=8080x\r\n", false, "TolvaClient: '8080x' is not a valid integer value\n"},
      {"empty port", "Port=\r\n", false, "TolvaClient: '' is not a valid integer value\n"},
      {"client file missing", "", true, ""},
  };
  for (const auto& c : cases) {
    ClientInstall client;
    client.WriteSettings(kNoServer, "", c.extra_client);
    if (c.remove_client_file) std::filesystem::remove(client.Path("TolvaClient.properties"));
    ProcessExit exit = client.Run({"A", "-PROMO"});
    EXPECT_EQ(exit.exit_code, 0) << c.name;
    std::string box = c.box.empty() ? "TolvaClient: Cannot open file \"" + client.Path("TolvaClient.properties") +
                                          "\". No such file or directory\n"
                                    : c.box;
    EXPECT_EQ(client.Stderr(), box) << c.name;
    EXPECT_TRUE(std::filesystem::exists(client.Path("run.log"))) << c.name;
    EXPECT_EQ(client.Log(), "") << c.name;  // created, and no run took place
  }
}

// LogKeep is read before the log: a value out of range stops the run before
// the lock is taken or any log is renamed.
TEST(ClientStartupTest, ALogKeepOutOfRangeEndsBeforeTheLog) {
  const std::pair<std::string, std::string> cases[] = {
      {"-1", "LogKeep must not be negative: '-1'"},
      {"10000000", "LogKeep must be at most 1000: '10000000'"},
  };
  for (const auto& [value, message] : cases) {
    ClientInstall client;
    client.WriteSettings(kNoServer, "LogKeep=" + value + "\r\n");
    WriteTextFile(client.Path("run.log"), "last run\r\n");
    ProcessExit exit = client.Run({"A", "--failure-exit-code=3"});
    EXPECT_EQ(exit.exit_code, 3) << value;
    EXPECT_EQ(client.Stderr(), "TolvaClient: " + message + "\n") << value;
    EXPECT_EQ(client.Log(), "last run\r\n") << value;
    EXPECT_FALSE(std::filesystem::exists(client.Path("run.log.1"))) << value;
    EXPECT_FALSE(std::filesystem::exists(client.Path("run.log.lock"))) << value;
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
  client.WriteSettings(kNoServer, "LogKeep=2\r\n");
  WriteTextFile(client.Path("run.log"), "running\r\n");
  WriteTextFile(client.Path("run.log.1"), "earlier\r\n");
  auto other_run = Env::Default()->CreateLockedFile(client.Path("run.log.lock"));
  ProcessExit exit = client.Run({});
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(client.Stderr(), "TolvaClient: Cannot create file \"" + client.Path("run.log") +
                                 "\". Another run of the client is in progress and holds its lock file \"" +
                                 client.Path("run.log.lock") + "\"\n");
  EXPECT_EQ(client.Log(), "running\r\n");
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

TEST(ClientStartupTest, AnUnreadableCatalogueIsReportedWithExitCodeOne) {
  ClientInstall client;
  client.WriteSettings(kNoServer);
  // Still being written by an installer: the client refuses to read it half-done.
  auto installer = Env::Default()->CreateFile(client.Path("TolvaMessages.dat"));
  installer->Append("[EN]\r\n");
  ProcessExit exit = client.Run({});
  EXPECT_EQ(exit.exit_code, 1);
  EXPECT_EQ(client.Stderr(), "Application Error: EFileBusy: Cannot open file \"" +
                                 client.Path("TolvaMessages.dat") + "\". " + SystemErrorText(EAGAIN) + "\n");
  EXPECT_FALSE(std::filesystem::exists(client.Path("run.log")));
}

}  // namespace
}  // namespace tolva
