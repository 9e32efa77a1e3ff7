#pragma once

// One run of the built client against the scripted order server, described
// as a table row and compared whole: exit, standard error, log, the requests
// the server received, and the three working directories.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/client_install.h"
#include "tests/run_outcome.h"
#include "tests/scripted_order_server.h"

namespace tolva::testing {

// A port where nothing listens.
inline constexpr int kNoServer = 9;

struct RunCase {
  const char* name = "";
  std::vector<std::string> args{};
  std::map<std::string, std::string> orders{};          // upload/ before the run
  std::function<void(ScriptedOrderServer&)> script{};   // what the server does unlike its defaults
  std::function<void(const ClientInstall&)> prepare{};  // after the settings and orders are written
  std::string extra_client{};                           // lines that win in TolvaClient.properties
  bool unreachable = false;                             // the settings name a port where nothing listens
  std::string log{};                                    // LogWithoutTimes; "<dir>" is the installation
  std::vector<std::string> calls{};                     // ScriptedOrderServer::Calls
  DirectoryView upload{}, archive{}, download{};        // after the run
  int exit_code = 0;
  std::string stderr_text{};  // "<dir>" is the installation
};

// A row's server and installation, made ready for the run.
class PreparedRun {
 public:
  explicit PreparedRun(const RunCase& c) : case_(c) {
    if (c.script) c.script(server_);
    client_.WriteSettings(c.unreachable ? kNoServer : server_.port(), "", c.extra_client);
    for (const auto& [name, content] : c.orders) WriteTextFile(client_.Path("upload/" + name), content);
    if (c.prepare) c.prepare(client_);
    for (const char* dir : {"upload", "archive", "download"}) {
      existed_[dir] = std::filesystem::exists(client_.Path(dir));
    }
  }

  void RunAndCompare() {
    const RunCase& c = case_;
    SCOPED_TRACE(c.name);
    ProcessExit exit = client_.Run(c.args, std::chrono::seconds(20));

    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.exit_code, c.exit_code);
    EXPECT_EQ(client_.Stderr(), WithDir(c.stderr_text, client_.Dir()));
    EXPECT_EQ(LogWithoutTimes(client_.Log()), WithDir(c.log, client_.Dir()));
    EXPECT_EQ(server_.Calls(), c.calls);
    EXPECT_EQ(ViewDirectory(client_.Path("upload")), c.upload) << "upload/";
    EXPECT_EQ(ViewDirectory(client_.Path("archive")), c.archive) << "archive/";
    EXPECT_EQ(ViewDirectory(client_.Path("download")), c.download) << "download/";
    for (const auto& [dir, was_there] : existed_) {
      EXPECT_EQ(std::filesystem::exists(client_.Path(dir)), was_there) << dir << "/ made or removed by the run";
    }
  }

 private:
  const RunCase& case_;
  ScriptedOrderServer server_;
  ClientInstall client_;
  std::map<std::string, bool> existed_;
};

inline void RunAndCompare(const RunCase& c) { PreparedRun(c).RunAndCompare(); }

// The rows of a table are independent runs, each with its own installation
// and server, so they run side by side. Every installation is complete before
// the first client starts: a child started while another thread still has a
// file open for writing would inherit that descriptor (an executable being
// copied could not be started, an order file would look held by a writer).
template <class Cases>
void RunAllAndCompare(const Cases& cases) {
  std::vector<std::unique_ptr<PreparedRun>> prepared;
  for (const RunCase& c : cases) prepared.push_back(std::make_unique<PreparedRun>(c));
  std::vector<std::thread> runs;
  for (auto& run : prepared) runs.emplace_back([&run] { run->RunAndCompare(); });
  for (std::thread& run : runs) run.join();
}

inline std::function<void(const ClientInstall&)> RemoveDirectory(const std::string& dir) {
  return [dir](const ClientInstall& client) { std::filesystem::remove_all(client.Path(dir)); };
}

}  // namespace tolva::testing
