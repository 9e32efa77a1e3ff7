#pragma once

// One run of the built client against the scripted order server, described
// as a table row and compared whole: exit, standard error, log, the requests
// the server received, and the three working directories.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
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

inline void RunAndCompare(const RunCase& c) {
  SCOPED_TRACE(c.name);
  ScriptedOrderServer server;
  if (c.script) c.script(server);
  ClientInstall client;
  client.WriteSettings(c.unreachable ? kNoServer : server.port(), "", c.extra_client);
  for (const auto& [name, content] : c.orders) WriteTextFile(client.Path("upload/" + name), content);
  if (c.prepare) c.prepare(client);
  std::map<std::string, bool> existed;
  for (const char* dir : {"upload", "archive", "download"}) existed[dir] = std::filesystem::exists(client.Path(dir));

  ProcessExit exit = client.Run(c.args, std::chrono::seconds(20));

  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, c.exit_code);
  EXPECT_EQ(client.Stderr(), WithDir(c.stderr_text, client.Dir()));
  EXPECT_EQ(LogWithoutTimes(client.Log()), WithDir(c.log, client.Dir()));
  EXPECT_EQ(server.Calls(), c.calls);
  EXPECT_EQ(ViewDirectory(client.Path("upload")), c.upload) << "upload/";
  EXPECT_EQ(ViewDirectory(client.Path("archive")), c.archive) << "archive/";
  EXPECT_EQ(ViewDirectory(client.Path("download")), c.download) << "download/";
  for (const auto& [dir, was_there] : existed) {
    EXPECT_EQ(std::filesystem::exists(client.Path(dir)), was_there) << dir << "/ made or removed by the run";
  }
}

inline std::function<void(const ClientInstall&)> RemoveDirectory(const std::string& dir) {
  return [dir](const ClientInstall& client) { std::filesystem::remove_all(client.Path(dir)); };
}

}  // namespace tolva::testing
