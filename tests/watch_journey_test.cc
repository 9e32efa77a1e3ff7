// Journeys of the real client in --watch mode against the real
// TolvaTestServer: orders dropped while it watches, a stop during a run, the
// server down for a while, a run lock held by another run, the upload
// directory made anew, two installations on one upload directory; and a
// single run of more orders than it may open files. The client runs as a child process and is
// stopped with SIGTERM, as systemd stops the service.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/client_install.h"
#include "tests/process.h"
#include "tests/run_outcome.h"
#include "tests/server_data.h"
#include "tests/temp_dir.h"
#include "tests/test_server_process.h"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

const std::map<std::string, std::string> kOrders = {
    {"4711_A.txt", "4711;2026-03-14;DEALER 0815\r\nART 100200 BRAKE PADS FRONT      QTY 0004\r\nTOTAL 00012345\r\n"},
    {"4712_A.txt", "4712;2026-03-14;DEALER 0815\r\nART 200410 INNER TUBE 28 INCH     QTY 0010\r\nTOTAL 00004990\r\n"},
    {"4713_A.txt", "4713;2026-03-14;DEALER 0815\r\nART 310000 SADDLE TOURING        QTY 0001\r\nTOTAL 00021980\r\n"},
};

// True once done says so, false when it did not within the time.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// As the business system hands an order over: written under another name, then renamed.
void DropOrder(const ClientInstall& client, const std::string& name) {
  const std::string written = client.Path(name + ".tmp");
  WriteTextFile(written, kOrders.at(name));
  std::filesystem::rename(written, client.Path("upload/" + name));
}

// A one-line order under that order number.
std::string SmallOrder(const std::string& number) {
  return number + ";2026-03-14;DEALER 0815\r\nART 1 QTY 0001\r\nTOTAL 00000001\r\n";
}

bool Archived(const ClientInstall& client, const std::string& name) {
  const std::string stamped = name.substr(0, name.size() - 4) + "_<stamp>.txt";
  return ViewDirectory(client.Path("archive")).contains(stamped);
}

bool LogEndsWith(const ClientInstall& client, const std::string& ending) {
  return LogWithoutTimes(client.Log()).ends_with(ending);
}

// The order is archived and the last run ended without errors.
bool ArchivedCleanly(const ClientInstall& client, const std::string& name) {
  return Archived(client, name) && LogEndsWith(client, "No errors. \n");
}

// TolvaClient A --watch as a child process, stopped by SIGTERM at the latest
// when the test ends.
class WatchingClient {
 public:
  WatchingClient(const ClientInstall& client, std::vector<std::string> args = {"A", "--watch"})
      : process_(client.Argv(args), client.Path("stdout.txt"), client.Path("stderr.txt")) {}
  ~WatchingClient() { Stop(); }

  ProcessExit Stop(std::chrono::milliseconds within = 5s) {
    if (!stopped_) {
      process_.Kill(SIGTERM);
      exit_ = process_.Wait(within);
      stopped_ = true;
    }
    return exit_;
  }
  bool Running() { return process_.Running(); }

  // Where the descriptors of the process beyond standard input, output and
  // error lead: files, sockets, the watch.
  std::vector<std::string> OpenDescriptors() const {
    std::vector<std::string> targets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process_.pid()) + "/fd")) {
      if (std::stoi(entry.path().filename().string()) <= 2) continue;
      std::error_code ignored;
      targets.push_back(std::filesystem::read_symlink(entry.path(), ignored).string());
    }
    return targets;
  }

 private:
  ChildProcess process_;
  bool stopped_ = false;
  ProcessExit exit_;
};

std::string OrderRunLog(const std::string& name, int system_order_number) {
  return "Transfer started: A\n\nI:-1-[]Start of processing: " + name + "\nI:-1-[]" + name +
         " was uploaded successfully.\nI:-1-[]" + name + " was archived.\nI:-1-[]" + name +
         " - order confirmation downloaded and confirmed.\nI:-1-[]System order number: " +
         std::to_string(system_order_number) + "\nI:-1-[]End of processing: " + name +
         "\n\n\n1 item(s) processed.\nNo errors. \n";
}

TEST(WatchJourneyTest, OrdersDroppedWhileItWatchesGoAtOnceAndNothingStaysOpenBetweenRuns) {
  ServerData data;
  TestServerProcess server(data.Path());
  ClientInstall client;
  // Polls only after a minute: the events alone must bring the orders.
  client.WriteSettings(server.port(), "FileSettleSeconds=1\r\nWatchPollSeconds=60\r\nStatusFile=status.json\r\n");
  WatchingClient watching(client);
  ASSERT_TRUE(Eventually([&] { return LogEndsWith(client, "0 item(s) processed.\nNo errors. \n"); }))
      << client.Log();

  int number = 1001;
  for (const auto& order : kOrders) {
    const std::string& name = order.first;  // no structured binding: clang 14 cannot capture one
    SCOPED_TRACE(name);
    DropOrder(client, name);
    ASSERT_TRUE(Eventually([&] { return ArchivedCleanly(client, name); }, 5s));
    EXPECT_EQ(LogWithoutTimes(client.Log()), OrderRunLog(name, number++));
  }
  // The status file comes last.
  std::this_thread::sleep_for(200ms);
  EXPECT_NE(ReadTextFile(client.Path("status.json")).find("\"uploaded\": 1,"), std::string::npos);
  if (ClientUnderTest::FromEnvironment().launcher.empty()) {
    int watches = 0;
    for (const std::string& target : watching.OpenDescriptors()) {
      watches += target == "anon_inode:inotify";
      EXPECT_FALSE(target.starts_with("socket:") || target.ends_with("run.log") || target.ends_with(".lock") ||
                   target.ends_with(".journal") || target.ends_with(".txt"))
          << target << " open between runs";
    }
    EXPECT_EQ(watches, 1);
  }

  const ProcessExit exit = watching.Stop(2s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(client.Stderr(), "");
  EXPECT_EQ(FileNames(client.Path("upload")), std::set<std::string>{});
  EXPECT_EQ(data.UploadsStored(), (std::map<std::string, int>{{"4711", 1}, {"4712", 1}, {"4713", 1}}));
  EXPECT_EQ(data.UploadsPosted(), data.UploadsStored());
  EXPECT_EQ(FileNames(client.Path("download")), (std::set<std::string>{"1001.txt", "1002.txt", "1003.txt"}));
}

// The stop comes while the run at the start waits for its order files to
// settle: the run ends at once at that safe point, sends nothing, and the
// process ends with the stopped run's exit code.
TEST(WatchJourneyTest, AStopDuringARunEndsItAtItsSafePointAndThenTheProcess) {
  ServerData data;
  TestServerProcess server(data.Path());
  ClientInstall client;
  client.WriteSettings(server.port(), "FileSettleSeconds=30\r\n");
  for (const auto& [name, content] : kOrders) WriteTextFile(client.Path("upload/" + name), content);
  WatchingClient watching(client);
  ASSERT_TRUE(Eventually([&] { return LogWithoutTimes(client.Log()).starts_with("Transfer started: A\n"); }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(watching.Running());

  const auto stopped_at = std::chrono::steady_clock::now();
  const ProcessExit exit = watching.Stop(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 1);
  const std::string log = LogWithoutTimes(client.Log());
  EXPECT_NE(log.find("Run aborted:"), std::string::npos) << log;
  EXPECT_EQ(ViewDirectory(client.Path("upload")), kOrders);
  EXPECT_EQ(data.UploadsPosted(), (std::map<std::string, int>{}));
}

// While nothing listens on the server's port every run fails, and the next
// waits WatchRetrySeconds; the order keeps its name and goes once the server
// is back, exactly once.
TEST(WatchJourneyTest, WhileTheServerIsDownRunsWaitBetweenTriesAndTheOrderGoesOnceItIsBack) {
  ServerData data;
  const int port = TestServerProcess(data.Path()).port();
  ClientInstall client;
  client.WriteSettings(port, "FileSettleSeconds=0\r\nWatchRetrySeconds=1\r\nWatchPollSeconds=1\r\nLogKeep=100\r\n");
  WatchingClient watching(client);
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(client.Path("run.log")); }));
  DropOrder(client, "4711_A.txt");
  constexpr auto kDown = 3s;
  std::this_thread::sleep_for(kDown);
  ASSERT_TRUE(watching.Running());
  int runs_while_down = 0;
  while (std::filesystem::exists(client.Path("run.log." + std::to_string(runs_while_down + 1)))) ++runs_while_down;

  TestServerProcess back(data.Path(), {"--port", std::to_string(port)});
  ASSERT_TRUE(Eventually([&] { return ArchivedCleanly(client, "4711_A.txt"); }));
  const ProcessExit exit = watching.Stop(2s);

  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 0);
  // One try a second, the run at the start included, and not a loop without pause.
  EXPECT_GE(runs_while_down, 2);
  EXPECT_LE(runs_while_down, 5);
  EXPECT_NE(ReadTextFile(client.Path("run.log.1")).find("4711_A.txt could not be uploaded."), std::string::npos);
  EXPECT_EQ(LogWithoutTimes(client.Log()), OrderRunLog("4711_A.txt", 1001));
  EXPECT_EQ(data.UploadsStored(), (std::map<std::string, int>{{"4711", 1}}));
  EXPECT_EQ(FileNames(client.Path("upload")), std::set<std::string>{});
}

// The settings are read anew for every run: one that cannot be read ends the
// process, with the exit code a single run would have, and sends nothing.
TEST(WatchJourneyTest, ASettingsErrorEndsTheProcess) {
  ServerData data;
  TestServerProcess server(data.Path());
  ClientInstall client;
  client.WriteSettings(server.port());
  WatchingClient watching(client, {"A", "--watch", "--failure-exit-code=3"});
  ASSERT_TRUE(Eventually([&] { return LogEndsWith(client, "0 item(s) processed.\nNo errors. \n"); }));
  std::this_thread::sleep_for(200ms);
  client.WriteSettings(server.port(), "", "Port=not-a-port\r\n");
  DropOrder(client, "4711_A.txt");
  ASSERT_TRUE(Eventually([&] { return !watching.Running(); }));

  const ProcessExit exit = watching.Stop();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 3);
  EXPECT_EQ(client.Stderr(), "TolvaClient: Cannot use the setting Port=\"not-a-port\" of \"" +
                                 client.Path("TolvaClient.properties") + "\": it is not a whole number.\n");
  EXPECT_EQ(FileNames(client.Path("upload")), std::set<std::string>{"4711_A.txt"});
  EXPECT_EQ(data.UploadsPosted(), (std::map<std::string, int>{}));
}

// A single run (here: the test, holding the run lock as a run does) is in
// progress when the watch wants to make one: the watch waits for it, says
// so once, and goes on once it ends.
TEST(WatchJourneyTest, ARunLockHeldByAnotherRunIsWaitedOut) {
  ServerData data;
  TestServerProcess server(data.Path());
  ClientInstall client;
  client.WriteSettings(server.port(), "FileSettleSeconds=0\r\n");
  const int lock = ::open(client.Path("run.log.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  DropOrder(client, "4711_A.txt");
  WatchingClient watching(client);
  ASSERT_TRUE(Eventually([&] { return client.Stderr().find("I: The watch waits") != std::string::npos; }))
      << client.Stderr();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(watching.Running());
  EXPECT_EQ(data.UploadsPosted(), (std::map<std::string, int>{}));

  ::close(lock);
  ASSERT_TRUE(Eventually([&] { return ArchivedCleanly(client, "4711_A.txt"); }, 5s))
      << client.Log();
  const ProcessExit exit = watching.Stop(2s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(data.UploadsStored(), (std::map<std::string, int>{{"4711", 1}}));
  // Told once, not at every look at the lock.
  const std::string told = client.Stderr();
  EXPECT_EQ(told.find("I: The watch waits"), told.rfind("I: The watch waits")) << told;
}

// The upload directory is removed and made again, then renamed away and
// made again, while the client watches with the poll off: each time the
// next order still goes within seconds.
TEST(WatchJourneyTest, TheWatchFollowsTheUploadDirectoryMadeAnew) {
  ServerData data;
  TestServerProcess server(data.Path());
  ClientInstall client;
  client.WriteSettings(server.port(), "FileSettleSeconds=1\r\nWatchPollSeconds=0\r\n");
  WatchingClient watching(client);
  ASSERT_TRUE(Eventually([&] { return LogEndsWith(client, "0 item(s) processed.\nNo errors. \n"); }));
  const std::string upload = client.Path("upload");
  struct Change {
    const char* name;
    std::function<void()> make_anew;
    const char* order;
  };
  const Change changes[] = {
      {"removed and made again",
       [&] {
         std::filesystem::remove_all(upload);
         std::filesystem::create_directory(upload);
       },
       "4711_A.txt"},
      {"renamed away and made again",
       [&] {
         std::filesystem::rename(upload, client.Path("upload.old"));
         std::filesystem::create_directory(upload);
       },
       "4712_A.txt"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.make_anew();
    std::this_thread::sleep_for(300ms);
    DropOrder(client, change.order);
    EXPECT_TRUE(Eventually([&] { return ArchivedCleanly(client, change.order); }, 8s))
        << client.Log();
  }
  const ProcessExit exit = watching.Stop(2s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(data.UploadsStored(), (std::map<std::string, int>{{"4711", 1}, {"4712", 1}}));
}

// Two installations (each its own log, run lock and journal, as a second
// machine on a share or a copy left running after a move) watch one upload
// directory: the directory's own lock lets one take the orders at a time,
// and the server stores each order once.
TEST(WatchJourneyTest, TwoInstallationsOnOneUploadDirectoryStoreEachOrderOnce) {
  ServerData data;
  TestServerProcess server(data.Path());
  ClientInstall first, second;
  first.WriteSettings(server.port(), "FileSettleSeconds=0\r\n");
  second.WriteSettings(server.port(), "FileSettleSeconds=0\r\nFileUploadDir=" + first.Path("upload") + "\r\n");
  WatchingClient one(first), other(second);
  ASSERT_TRUE(Eventually([&] {
    return LogEndsWith(first, "No errors. \n") && LogEndsWith(second, "No errors. \n");
  }));
  constexpr int kCount = 40;
  std::map<std::string, int> expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string number = std::to_string(5000 + i);
    WriteTextFile(first.Path(number + ".tmp"), SmallOrder(number));
    std::filesystem::rename(first.Path(number + ".tmp"), first.Path("upload/" + number + "_A.txt"));
    expected[number] = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 == 0 ? 30 : 2));
  }
  ASSERT_TRUE(Eventually([&] { return FileNames(first.Path("upload")).empty(); }, 30s))
      << ::testing::PrintToString(FileNames(first.Path("upload")));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(one.Stop(5s).exited);
  EXPECT_TRUE(other.Stop(5s).exited);
  EXPECT_EQ(data.UploadsStored(), expected);
  EXPECT_EQ(data.UploadsPosted(), expected);
}

// More orders than the process may open files, with no way to raise the
// limit: the run sends every one of them.
TEST(WatchJourneyTest, ABacklogLargerThanTheDescriptorLimitGoesInOneRun) {
  if (!std::filesystem::exists("/usr/bin/prlimit") || !ClientUnderTest::FromEnvironment().launcher.empty()) {
    GTEST_SKIP() << "prlimit runs the Linux client only";
  }
  ServerData data;
  TestServerProcess server(data.Path());
  ClientInstall client;
  client.WriteSettings(server.port(), "FileSettleSeconds=1\r\n");
  constexpr int kCount = 150;
  std::map<std::string, int> expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string number = std::to_string(7000 + i);
    WriteTextFile(client.Path("upload/" + number + "_A.txt"), SmallOrder(number));
    expected[number] = 1;
  }
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--nofile=48:48"};
  for (const std::string& arg : client.Argv({"A"})) argv.push_back(arg);
  const ProcessExit exit = RunProcess(argv, client.Path("stdout.txt"), client.Path("stderr.txt"), 60s);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 0) << client.Stderr();
  EXPECT_TRUE(LogEndsWith(client, std::to_string(kCount) + " item(s) processed.\nNo errors. \n")) << client.Log();
  EXPECT_EQ(data.UploadsStored(), expected);
  EXPECT_EQ(FileNames(client.Path("upload")), std::set<std::string>{});
}

}  // namespace
}  // namespace tolva::testing
