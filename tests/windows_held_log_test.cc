// The run log held by another program with each share mode, as a viewer or
// Excel holds a text file: a holder that lets nobody write it sends the run
// to the held log beside it, and the next run goes back to the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/client_install.h"

namespace tolva {
namespace {

using testing::ClientInstall;
using testing::ReadTextFile;
using testing::WriteTextFile;

// A port where nothing listens: these runs send nothing.
constexpr int kNoServer = 9;

// windows_file_holder holding path with sharing (its letters r, w, d, or -),
// for as long as the object lives.
class FileHolder {
 public:
  FileHolder(const ClientInstall& client, const std::string& path, const std::string& sharing)
      : holder_({std::string(TOLVA_BINARY_DIR) + "/windows_file_holder.exe", path, sharing, "r"},
                client.Path("holder.out"), client.Path("holder.err")),
        out_(client.Path("holder.out")) {
    for (int i = 0; i < 200 && ReadTextFile(out_).find("held") == std::string::npos && holder_.Running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~FileHolder() {
    holder_.Kill(SIGKILL);
    holder_.Wait(std::chrono::seconds(10));
  }
  bool Holds() const { return ReadTextFile(out_).find("held") != std::string::npos; }

 private:
  ChildProcess holder_;
  std::string out_;
};

struct HoldCase {
  const char* sharing;  // what the holder lets others do
  int keep;             // LogKeep
  bool held_log;        // the run writes to the held log
};

TEST(WindowsHeldLogTest, AHolderThatLetsNobodyWriteTheLogSendsTheRunToTheHeldLog) {
  // Kept logs are renamed: a holder that shares deletion lets the log go
  // aside, one that shares writing lets the run append to it.
  const HoldCase cases[] = {
      {"-", 0, true},    {"r", 0, true},    {"rd", 0, true},   {"rw", 0, false}, {"rwd", 0, false},
      {"-", 1, true},    {"r", 1, true},    {"rd", 1, false},  {"rw", 1, false}, {"rwd", 1, false},
  };
  const std::string summary = "0 item(s) processed.\r\nNo errors. \r\n";
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(std::string("sharing ") + c.sharing + ", LogKeep=" + std::to_string(c.keep));
    ClientInstall client;
    client.WriteSettings(kNoServer, "LogKeep=" + std::to_string(c.keep) + "\r\n");
    WriteTextFile(client.Path("run.log"), "the viewer's run\r\n");
    bool held_log = false;
    {
      FileHolder holder(client, client.Path("run.log"), c.sharing);
      ASSERT_TRUE(holder.Holds()) << ReadTextFile(client.Path("holder.err"));
      EXPECT_EQ(client.Run({}).exit_code, 0) << client.Stderr();
      held_log = std::filesystem::exists(client.Path("run-held.log"));
      EXPECT_EQ(held_log, c.held_log);
      if (held_log) {
        const std::string log = ReadTextFile(client.Path("run-held.log"));
        const std::string note = "]Cannot create file \"" + PathText(client.Path("run.log")) + "\". " +
                                 SystemErrorText(EAGAIN) + ". This run writes its entries to \"" +
                                 PathText(client.Path("run-held.log")) + "\"; a later run goes back to the log.\r\n";
        EXPECT_EQ(log.rfind("I:-1-[", 0), 0u) << log;
        EXPECT_NE(log.find(note), std::string::npos) << log;
        EXPECT_TRUE(log.ends_with(summary)) << log;
      } else {
        EXPECT_TRUE(client.Log().ends_with(summary)) << client.Log();
      }
    }
    // Read once the holder is gone, which may keep readers out too.
    if (held_log) {
      EXPECT_EQ(client.Log(), "the viewer's run\r\n") << "the held log's run left the log alone";
    }
    // Released, the log is the run's again.
    EXPECT_EQ(client.Run({}).exit_code, 0) << client.Stderr();
    EXPECT_EQ(client.Log(), "\r\n" + summary) << "the next run writes the log";
  }
}

}  // namespace
}  // namespace tolva
