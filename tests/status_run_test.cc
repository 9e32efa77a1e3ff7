// The status file after whole runs of the built client: what a monitor reads
// for a run without failure, a failed order, an escaped failure and a
// settings error.
#include <gtest/gtest.h>

#include "tests/client_run.h"
#include "tests/socket_errors.h"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kOrder[] = "ITEM 100 2\r\nTOTAL 3\r\n";

struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(ScriptedOrderServer&)> script;
  bool unreachable = false;
  std::string extra_client;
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
         s.Answer("up", 1, Reply::Text("resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked"));
       },
       false,
       "",
       {"\"exit_status\": 2,", "\"failed\": true,", "\"uploaded\": 0,", "\"pending\": 0,",
        "\"failed_item\": \"4711_A.txt\",",
        "\"first_error\": \"4711_A.txt could not be uploaded. Message: dealer blocked\""}},
      {"an escaped failure", {"-DLONLY"}, nullptr, true, "",
       {"\"exit_status\": 1,", "\"failed\": true,", "\"failed_item\": \"additional order confirmations\",",
        "\"first_error\": \"" + testing::RefusedConnectionLine() + "\""}},
      {"a settings error", {"A", "--failure-exit-code=3"}, nullptr, false, "Port=x\r\n",
       {"\"exit_status\": 3,", "\"failed\": true,", "\"failed_item\": \"settings\",",
        "\"first_error\": \"'x' is not a valid integer value\""}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOrderServer server;
    if (c.script) c.script(server);
    ClientInstall client;
    client.WriteSettings(c.unreachable ? kNoServer : server.port(), "StatusFile=status.json\r\n", c.extra_client);
    WriteTextFile(client.Path("upload/4711_A.txt"), kOrder);
    ProcessExit exit = client.Run(c.args, 20s);
    ASSERT_TRUE(exit.exited);
    std::string status = ReadTextFile(client.Path("status.json"));
    for (const std::string& member : c.members) EXPECT_NE(status.find(member), std::string::npos) << member << "\n" << status;
    EXPECT_NE(status.find("\"start\": \""), std::string::npos) << status;
  }
}

}  // namespace
}  // namespace tolva::testing
