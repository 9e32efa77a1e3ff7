// The status file after whole runs of the built client: what a monitor reads
// for a run without failure, a failed order, an escaped failure and a
// settings error.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/text_encoding.h"
#include "tests/client_run.h"
#include "tests/socket_errors.h"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// The CRLF line ends reach the disk as written here, because WriteTextFile opens the file in
// binary mode.
constexpr char kOrder[] = "ITEM 100 2\r\nTOTAL 3\r\n";

// One run and what its status document must hold. The cases fill it by position, so a new field in
// the middle shifts the initialisers after it.
struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  // Sets the server's answers before the client starts. Null leaves the server as constructed, and
  // the loop tests for that because calling an empty std::function throws.
  std::function<void(ScriptedOrderServer&)> script;
  // True writes kNoServer into the settings in place of the server's port, so the connection is
  // refused although a server object exists.
  bool unreachable = false;
  std::string extra_client;
  // Each is searched for on its own, in no order, and may stop short of the line's end: "parked":
  // ["4711_A_ matches whatever the rest of the parked name is.
  std::vector<std::string> members;  // lines the status document must hold
};

TEST(StatusRunTest, TheStatusFileTellsAMonitorHowTheRunEnded) {
  const StatusCase cases[] = {
      {"a run without failure", {"A", "--failure-exit-code=2"}, nullptr, false, "",
       {"\"exit_status\": 0,", "\"failed\": false,", "\"uploaded\": 1,", "\"confirmations\": 1,", "\"pending\": 0,",
        "\"failed_item\": \"\",", "\"first_error\": \"\""}},
      {"a refused order",
       {"A", "--failure-exit-code=2"},
       [](ScriptedOrderServer& s) {
         // The resultmessage text must come back in first_error: "dealer blocked" is expected
         // there behind "4711_A.txt could not be uploaded. Message: ".
         s.Answer("up", 1, Reply::Text("resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked"));
       },
       false,
       "",
       {"\"exit_status\": 2,", "\"failed\": true,", "\"uploaded\": 0,", "\"pending\": 0,",
        "\"parked\": [\"4711_A_", "\"refused\": [\"4711_A_", "\"unknown_outcome\": [],",
        "\"accepted_not_archived\": [],", "\"changed_after_sending\": [],", "\"left\": [],", "\"watch\": false,",
        "\"failed_item\": \"4711_A.txt\",",
        "\"first_error\": \"4711_A.txt could not be uploaded. Message: dealer blocked\""}},
      {"an order of unknown outcome",
       {"A", "--failure-exit-code=2"},
       [](ScriptedOrderServer& s) { s.Answer("up", 1, Reply::CloseWithoutAnswer()); },
       false,
       "",
       {"\"exit_status\": 2,", "\"failed\": true,", "\"parked\": [\"4711_A_", "\"refused\": [],",
        "\"unknown_outcome\": [\"4711_A_", "\"failed_item\": \"4711_A.txt\","}},
      {"an escaped failure", {"-DLONLY"}, nullptr, true, "",
       {"\"exit_status\": 1,", "\"failed\": true,", "\"failed_item\": \"additional order confirmations\",",
        "\"first_error\": \"" + testing::RefusedConnectionLine() + "\""}},
      {"a settings error", {"A", "--failure-exit-code=3"}, nullptr, false, "Port=x\r\n",
       {"\"exit_status\": 3,", "\"failed\": true,", "\"failed_item\": \"settings\",",
        "\"first_error\": \"Cannot use the setting Port=\\\"x\\\" of \\\"", "it is not a whole number.\""}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Server and installation are new for each case, so no parked order or earlier status file
    // carries over into the next one.
    ScriptedOrderServer server;
    if (c.script) c.script(server);
    ClientInstall client;
    client.WriteSettings(c.unreachable ? kNoServer : server.port(), "StatusFile=status.json\r\n", c.extra_client);
    WriteTextFile(client.Path("upload/4711_A.txt"), kOrder);
    ProcessExit exit = client.Run(c.args, 20s);
    // Only the end of the process is required here. Most cases are failures, and their code is
    // checked through exit_status in the document.
    ASSERT_TRUE(exit.exited);
    std::string status = ReadTextFile(client.Path("status.json"));
    for (const std::string& member : c.members) EXPECT_NE(status.find(member), std::string::npos) << member << "\n" << status;
    // The start time differs from run to run, so only the key and the opening quote are compared.
    EXPECT_NE(status.find("\"start\": \""), std::string::npos) << status;
  }
}

// A status that cannot be written leaves a monitor with none: the run fails,
// with an E: entry after the summary (the log is still held) and the failure
// exit code, except that an escaped failure keeps its 1.
TEST(StatusRunTest, AStatusFileThatCannotBeWrittenFailsTheRun) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string extra_client;
    // The same unwritable file gives 2 with --failure-exit-code=2 and 0 without the option, while
    // the escaped failure stays at 1 even with the option set to 2.
    int exit_code;
    // Empty means that only the end of the log is compared.
    std::string log_before;  // LogWithoutTimes up to the entry
  } cases[] = {
      {"a run without failure", {"--failure-exit-code=2"}, "", 2, "\n0 item(s) processed.\nNo errors. \n"},
      {"without the option", {}, "", 0, "\n0 item(s) processed.\nNo errors. \n"},
      {"an escaped failure", {"-DLONLY", "--failure-exit-code=2"}, "", 1, ""},
      {"a settings error", {"--failure-exit-code=3"}, "Port=x\r\n", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientInstall client;
    // Nothing creates the directory "missing", so creating the file in it fails. No order file is
    // written either, hence the "0 item(s) processed." in the expected logs.
    client.WriteSettings(kNoServer, "StatusFile=missing/status.json\r\n", c.extra_client);
    ProcessExit exit = client.Run(c.args, 20s);
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.exit_code, c.exit_code);
    const std::string path = PathText(client.Path("missing/status.json"));
    const std::string message =
        "Status file \"" + path + "\" not written: Cannot create file \"" + path + "\". No such file or directory";
    const std::string log = LogWithoutTimes(client.Log());
    const std::string entry = "E:-1-[]Message: " + message + "\n";
    // Must stop the test before the subtraction below: with a log shorter than the entry the
    // unsigned difference would wrap, and substr would throw.
    ASSERT_GE(log.size(), entry.size()) << log;
    EXPECT_EQ(log.substr(log.size() - entry.size()), entry) << log;
    if (!c.log_before.empty()) {
      // Comparing the whole log shows that nothing else is written between the summary and the
      // entry.
      EXPECT_EQ(log, c.log_before + entry);
    }
    EXPECT_NE(client.Stderr().find("TolvaClient: " + message + "\n"), std::string::npos) << client.Stderr();
  }
}

// An order file still being written is left under its name; the status
// keeps since when, so that --status can tell one left too long.
TEST(StatusRunTest, AnOrderFileLeftBeingWrittenIsInTheStatus) {
  ScriptedOrderServer server;
  ClientInstall client;
  client.WriteSettings(server.port(), "StatusFile=status.json\r\n");
  WriteTextFile(client.Path("upload/4711_A.txt"), kOrder);
  {
    // The open handle alone marks the file as being written, as nothing is added to it. Append
    // mode keeps the order's text, which truncation would lose, and the block keeps the handle
    // open until the run has ended.
    std::ofstream writer(client.Path("upload/4711_A.txt"), std::ios::app);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(client.Run({"A", "--quiet"}, 20s).exited);
  }
  const std::string status = ReadTextFile(client.Path("status.json"));
  EXPECT_NE(status.find("\"left\": [{\"name\": \"4711_A.txt\", \"since_unix\": "), std::string::npos) << status;
  // The file left behind still counts as pending.
  EXPECT_NE(status.find("\"pending\": 1,"), std::string::npos) << status;
  // Taken by the next run, it is no longer left.
  ASSERT_EQ(client.Run({"A", "--quiet"}, 20s).exit_code, 0);
  EXPECT_NE(ReadTextFile(client.Path("status.json")).find("\"left\": [],"), std::string::npos);
}

TEST(StatusRunTest, AKilledRunsTemporariesBesideTheStatusFileAreSwept) {
  ClientInstall client;
  client.WriteSettings(kNoServer, "StatusFile=state/status.json\r\n");
  // Needed before the writes below, as WriteTextFile creates no directories and reports no
  // failure.
  std::filesystem::create_directory(client.Path("state"));
  // Named like a temporary of the client and cut off in the middle of the document, as a run
  // killed while writing would leave it.
  WriteTextFile(client.Path("state/.tolva-0123456789abcdef.tmp"), "{\n  \"start\": ");
  // Shares the .tmp ending but not the .tolva- prefix, so a sweep that went by the ending alone
  // would remove it and fail the test.
  WriteTextFile(client.Path("state/notes.tmp"), "kept");
  ASSERT_EQ(client.Run({}, 20s).exit_code, 0);
  DirectoryView state = ViewDirectory(client.Path("state"));
  EXPECT_NE(state["status.json"].find("\"failed\": false,"), std::string::npos);
  // The status file is compared with its own content, so this pins the names in the directory and
  // the bytes of notes.tmp. The line above checks the status itself.
  EXPECT_EQ(state, (DirectoryView{{"notes.tmp", "kept"}, {"status.json", state["status.json"]}}));
}

}  // namespace
}  // namespace tolva::testing
