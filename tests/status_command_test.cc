// TolvaClient --status after real runs of the built client: the state word,
// the exit code and the performance data match the situation, beside a run
// and a watching client too, and --status creates and changes nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "platform/env.h"
#include "tests/client_run.h"
#include "tests/process.h"
#include "tests/status_lines.h"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// Runs the client against a loopback ScriptedOrderServer or on prepared files, then asks it for
// --status and compares the report and the exit code with the situation. A test reaches its
// situation by real runs, by writing or editing status.json, or by holding run.log.lock itself.
// RunStatus makes the query between two Installation snapshots, so nothing else may write to the
// installation meanwhile. State passes from step to step through the files of the ClientInstall
// directory: the settings come first, as they give the port and the status file, then the runs,
// then the query.
constexpr char kOrder[] = "ITEM 100 2\r\nTOTAL 3\r\n";

// Every entry of the installation but the harness's output files, each
// file's bytes, recursively: what --status must leave as it is.
std::map<std::string, std::string> Installation(const ClientInstall& client) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(client.Dir())) {
    // Relative names with "/" on each platform make the keys independent of where the installation
    // lies.
    const std::string name = std::filesystem::relative(entry.path(), client.Dir()).generic_string();
    // Left out because these two change with the harness's own runs, which would make the
    // snapshots differ without any doing of --status.
    if (name == "stdout.txt" || name == "stderr.txt") continue;
    // A directory gets a fixed text, so that an empty one that appears or goes still changes the
    // map. File times are not compared.
    files[name] = entry.is_regular_file() ? ReadTextFile(entry.path().string()) : "<directory>";
  }
  return files;
}

struct Status {
  int exit_code = -1;
  std::string text;
  std::string first_line;
};

// Runs --status with the options added and returns its exit code and output. It does not judge the
// exit code, which differs by situation, but an empty standard error is expected even when the
// state is UNKNOWN.
Status RunStatus(const ClientInstall& client, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args{"--status"};
  args.insert(args.end(), options.begin(), options.end());
  const auto before = Installation(client);
  const ProcessExit exit = client.Run(args, 20s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(Installation(client), before) << "--status changed the installation";
  EXPECT_EQ(client.Stderr(), "");
  Status status{exit.exit_code, client.Stdout(), ""};
  // Without a line end, find gives npos and the whole text counts as the first line.
  status.first_line = status.text.substr(0, status.text.find('\n'));
  return status;
}

// The document with the number of a member replaced.
std::string WithMember(std::string document, const std::string& name, long long value) {
  const std::string marker = "\"" + name + "\": ";
  const size_t start = document.find(marker) + marker.size();
  const size_t end = document.find(',', start);
  return document.replace(start, end - start, std::to_string(value));
}

struct StatusRunCase {
  const char* name;
  // Called once, before the first run; null leaves the server to its own answers. Requests are
  // counted over the life of the server, so an answer set for upload 1 does not touch a later
  // run's uploads.
  std::function<void(ScriptedOrderServer&)> script;  // of each run in turn
  int runs = 1;
  std::string first_line;  // WithoutAge
  int exit_code;
  // The text expected directly before the archived name, which starts with "4711_A_".
  std::string set_aside;  // the kind of the set-aside order's line, or empty for none
};

TEST(StatusCommandTest, AfterRealRunsTheFirstLineAndTheExitCodeTellTheSituation) {
  const StatusRunCase cases[] = {
      {"a good run", nullptr, 1,
       "TOLVA OK - last run N seconds ago, 1 order sent | last_run_age=Ns orders=1 set_aside=0 unknown_outcome=0 "
       "left=0",
       0, ""},
      {"a refused order",
       [](ScriptedOrderServer& s) {
         s.Answer("up", 1, Reply::Text("resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked"));
       },
       1,
       "TOLVA CRITICAL - last run failed at 4711_A.txt; 1 refused order set aside | last_run_age=Ns orders=0 "
       "set_aside=1 unknown_outcome=0 left=0",
       2, ": refused; resolve: TolvaClient --resend "},
      {"a refused order, then a good run",
       [](ScriptedOrderServer& s) {
         s.Answer("up", 1, Reply::Text("resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked"));
       },
       2, "TOLVA WARNING - 1 refused order set aside | last_run_age=Ns orders=0 set_aside=1 unknown_outcome=0 left=0",
       1, ": refused; resolve: TolvaClient --resend "},
      {"an order of unknown outcome", [](ScriptedOrderServer& s) { s.Answer("up", 1, Reply::CloseWithoutAnswer()); }, 1,
       "TOLVA CRITICAL - last run failed at 4711_A.txt; 1 order of unknown outcome | last_run_age=Ns orders=0 "
       "set_aside=1 unknown_outcome=1 left=0",
       2, ": unknown outcome; resolve: TolvaClient --sent "},
  };
  // Each case gets a new server and installation, so the request counts start at 1 and no
  // set-aside order carries over.
  for (const StatusRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOrderServer server;
    if (c.script) c.script(server);
    ClientInstall client;
    client.WriteSettings(server.port(), "StatusFile=status.json\r\n");
    // Written once, before the runs: in the case with two runs the first sets the order aside and
    // the second finds nothing to send, hence orders=0 with set_aside=1 and a WARNING.
    WriteTextFile(client.Path("upload/4711_A.txt"), kOrder);
    // Asserts just that the run ended by itself, since its exit code is not what this test is
    // about.
    for (int run = 0; run < c.runs; ++run) ASSERT_TRUE(client.Run({"A", "--quiet"}, 20s).exited);
    const Status status = RunStatus(client);
    EXPECT_EQ(WithoutAge(status.first_line), c.first_line) << status.text;
    EXPECT_EQ(status.exit_code, c.exit_code);
    if (c.set_aside.empty()) {
      EXPECT_NE(status.text.find("\nSet aside: none\n"), std::string::npos) << status.text;
    } else {
      EXPECT_NE(status.text.find("\n  4711_A_"), std::string::npos) << status.text;
      EXPECT_NE(status.text.find(c.set_aside + "4711_A_"), std::string::npos) << status.text;
    }
    EXPECT_NE(status.text.find("\nRun in progress: no\nWatching client running: no\n"), std::string::npos)
        << status.text;
  }
}

TEST(StatusCommandTest, WithoutAStatusToJudgeItIsUnknown) {
  ClientInstall client;
  client.WriteSettings(kNoServer, "StatusFile=status.json\r\n");
  Status status = RunStatus(client);
  EXPECT_EQ(status.first_line, "TOLVA UNKNOWN - no status file yet: " + client.Path("status.json") +
                                   " (no run has ended since StatusFile was set)");
  EXPECT_EQ(status.exit_code, 3);

  // Ends inside a string, as a half-written file would.
  WriteTextFile(client.Path("status.json"), "{\n  \"start\": \"2027-01-05T");
  status = RunStatus(client);
  EXPECT_EQ(status.first_line, "TOLVA UNKNOWN - status file " + client.Path("status.json") +
                                   " cannot be read: it is cut short or damaged");
  EXPECT_EQ(status.exit_code, 3);

  // The damaged status file is still there, yet the first line must name the bad option, which
  // therefore takes precedence.
  status = RunStatus(client, {"--max-age=soon"});
  EXPECT_EQ(status.first_line, "TOLVA UNKNOWN - not a number of minutes: --max-age=soon");
  EXPECT_EQ(status.exit_code, 3);
}

TEST(StatusCommandTest, ALastRunOlderThanTheMaximumAgeIsCritical) {
  ScriptedOrderServer server;
  ClientInstall client;
  client.WriteSettings(server.port(), "StatusFile=status.json\r\n");
  ASSERT_EQ(client.Run({"--quiet"}, 20s).exit_code, 0);
  // A status file of a run two hours ago, as the clock sees it now.
  std::string document = ReadTextFile(client.Path("status.json"));
  const size_t end = document.find("\"end_unix\": ");
  ASSERT_NE(end, std::string::npos) << document;
  // 12 is the length of the searched text, quotes, colon and space included; stoll stops at the
  // first character behind the digits.
  const long long two_hours_ago = std::stoll(document.substr(end + 12)) - 7200;
  // Both moments move, so that the run does not appear to end before it started.
  document = WithMember(WithMember(document, "start_unix", two_hours_ago), "end_unix", two_hours_ago);
  WriteTextFile(client.Path("status.json"), document);

  Status status = RunStatus(client);
  // The 61 characters reach up to and including "|"; the performance data behind it holds the age,
  // which varies with the clock.
  EXPECT_EQ(status.first_line.substr(0, 61), "TOLVA CRITICAL - last run 2 hours ago, more than 30 minutes |");
  EXPECT_EQ(status.exit_code, 2);
  // The run is 120 minutes old: too old for the default of 30, within 180, and accepted with 0,
  // which sets no limit.
  EXPECT_EQ(RunStatus(client, {"--max-age=180"}).exit_code, 0);
  EXPECT_EQ(RunStatus(client, {"--max-age=0"}).exit_code, 0);
}

// A run in progress holds its lock; --status says so, and the run's state
// word stays the last run's.
TEST(StatusCommandTest, ARunInProgressIsToldAndKeepsItsLock) {
  ScriptedOrderServer server;
  ClientInstall client;
  client.WriteSettings(server.port(), "StatusFile=status.json\r\n");
  ASSERT_EQ(client.Run({"--quiet"}, 20s).exit_code, 0);
  // The test holds the lock in place of a run; the pointer must live until the last check, as the
  // lock is to be seen held both during and after --status.
  std::unique_ptr<WritableFile> lock = Env::Default()->CreateLockedFile(client.Path("run.log.lock"));
  const Status status = RunStatus(client);
  EXPECT_EQ(status.exit_code, 0) << status.text;
  EXPECT_NE(status.text.find("\nRun in progress: yes (lock file "), std::string::npos) << status.text;
  // The lock is still the holder's: a run is refused.
  EXPECT_EQ(Env::Default()->ProbeLock(client.Path("run.log.lock")), LockState::kHeld);
}

// Checks up to 200 times with 50 ms between, so about 10 seconds plus the time of the checks, and
// once more after the last sleep.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(StatusCommandTest, AWatchingClientIsToldWhileItRuns) {
  ScriptedOrderServer server;
  ClientInstall client;
  client.WriteSettings(server.port(), "StatusFile=status.json\r\nWatchFullRunMinutes=45\r\nWatchPollSeconds=1\r\n");
  Status status;
  // Output written into the installation by the watching client could break the comparison in
  // RunStatus. Declared before the block, the directory also outlives the process that writes to
  // it.
  TempDir output;  // the watching client's, outside the installation
  {
    ChildProcess watching(client.Argv({"A", "--watch", "--quiet"}), output.path() + "stdout.txt",
                          output.path() + "stderr.txt");
    // The status file shows that a first run has ended. Without this wait, a free run lock could
    // also mean that no run had begun.
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(client.Path("status.json")); }));
    // Between its runs: nothing comes to be sent.
    ASSERT_TRUE(Eventually([&] {
      return Env::Default()->ProbeLock(client.Path("run.log.lock")) != LockState::kHeld &&
             Env::Default()->ProbeLock(client.Path("run.log.watching")) == LockState::kHeld;
    }));
    // Its looks at the upload directory write nothing.
    const ProcessExit exit = client.Run({"--status", "--format=prometheus"}, 20s);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.exit_code, 0);
    // The line ends on both sides make this match a whole line, not a part of a longer one.
    EXPECT_NE(client.Stdout().find("\ntolva_watch_running 1\n"), std::string::npos) << client.Stdout();
    status = RunStatus(client);
    // A kill, which loses nothing between runs, and the lock goes with the process.
    watching.Kill(SIGKILL);
    // Waiting for the end matters for the last query too, which must find the process gone and its
    // lock released.
    EXPECT_FALSE(watching.Wait(5s).timed_out);
  }
  EXPECT_EQ(WithoutAge(status.first_line),
            "TOLVA OK - last run N seconds ago, 0 orders sent | last_run_age=Ns orders=0 set_aside=0 unknown_outcome=0 "
            "left=0");
  EXPECT_NE(status.text.find(", made by a watching client\n"), std::string::npos) << status.text;
  EXPECT_NE(status.text.find("\nWatching client running: yes (lock file "), std::string::npos) << status.text;
  // The killed process had no chance to tidy up, so "no" has to come from the state of the lock,
  // not from a farewell of the client.
  status = RunStatus(client);
  EXPECT_NE(status.text.find("\nWatching client running: no\n"), std::string::npos) << status.text;
}

}  // namespace
}  // namespace tolva::testing
