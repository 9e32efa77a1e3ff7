// Runs the built TolvaTestServer as a process: its first line, its time limit,
// its stop on SIGTERM and its refusal of a bad command line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testserver/scratch_dir.h"
#include "testserver/text.h"

namespace tolva::testserver {
namespace {

using std::chrono::steady_clock;

class ServerProcessTest : public testing::Test {
 protected:
  // Runs the command line through the shell and returns its exit code.
  int Run(const std::string& prefix, const std::string& args) {
    std::string command = prefix + "'" + std::string(TOLVA_TESTSERVER_EXE) + "' " + args + " >'" +
                          Path("out") + "' 2>'" + Path("err") + "'; echo $? >'" + Path("rc") + "'";
    std::system(command.c_str());
    std::optional<std::string> rc = ReadWholeFile(Path("rc"));
    return rc ? std::atoi(rc->c_str()) : -1;
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string Output(const std::string& name) const {
    return ReadWholeFile(Path(name)).value_or("");
  }

  ScratchDir dir_;
};

TEST_F(ServerProcessTest, PrintsItsPortAndStopsAtTheTimeLimit) {
  steady_clock::time_point start = steady_clock::now();
  EXPECT_EQ(Run("", "--port 0 --data '" + Path("data") + "' --max-seconds 0.3"), 0)
      << Output("err");
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
  std::vector<std::string> lines = SplitTextLines(Output("out"));
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(R"(listening on 127\.0\.0\.1:[1-9][0-9]*)"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data" / "state"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "journal.jsonl"));
}

TEST_F(ServerProcessTest, StopsCleanlyOnSigterm) {
  steady_clock::time_point start = steady_clock::now();
  // The time limit is the safety net; SIGTERM comes long before it.
  EXPECT_EQ(Run("timeout --preserve-status -s TERM 0.5 ",
                "--port 0 --data '" + Path("data") + "' --max-seconds 30"),
            0)
      << Output("err");
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(Output("err").find("signal"), std::string::npos) << Output("err");
}

TEST_F(ServerProcessTest, RefusesABadCommandLine) {
  EXPECT_EQ(Run("", "--port 0 --data '" + Path("data") + "' --fault upload:1:explode"), 2);
  EXPECT_NE(Output("err").find("explode"), std::string::npos);
  EXPECT_NE(Output("err").find("usage:"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data"));
}

}  // namespace
}  // namespace tolva::testserver
