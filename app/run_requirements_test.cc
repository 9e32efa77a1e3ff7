#include "app/run_requirements.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "app/setup_check.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/form_fixture.h"
#include "tests/test_constants.h"

namespace tolva {
namespace {

using testing::FormTest;
using testing::WriteTextFile;

// Answers for a directory that may be read but not written as the system
// gives them to anyone but the superuser, whom the tests may run as.
class ReadOnlyDirEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  int CheckDirectory(const std::string& dir, bool writable) override {
    if (writable && dir == read_only) return EACCES;
    return EnvWrapper::CheckDirectory(dir, writable);
  }
  std::string read_only;
};

class RunRequirementsTest : public FormTest {
 protected:
  void SetUp() override {
    form.reset();  // the run under test sees the narrowed Env
    WriteSettings();
    for (const char* dir : {"upload", "archive", "download"}) root.Make(dir);
    WriteTextFile(Dir() + "TolvaMessages.dat", "[DE]\nStartOT=Start:\n");
    WriteTextFile(Dir() + "upload/4711_A.txt", "ITEM 100 2\r\n");
    narrowed.read_only.clear();
  }
  // A server that accepts the order as 815 and holds nothing more.
  static std::unique_ptr<testing::FakeHttpClient> Server() {
    auto server = std::make_unique<testing::FakeHttpClient>();
    server->Reply("up", "resultcode=1\r\nsystemordernumber=815");
    server->Reply("ret", testing::kConfirmation);
    server->Reply("conf", "resultcode=1\r\nsourceflag=0\r\n");
    server->Reply("req", "resultcode=1\r\nsystemordernumber=0");
    server->Reply("promo", "resultcode=1\r\npromotionid=0\r\nchecksum1=0");
    server->Reply("dn", "resultcode=1\r\nnotedate=20080315\r\nchecksum1=0\r\nnoteid=0");
    return server;
  }
  ReadOnlyDirEnv narrowed{&env};
};

// For each directory a run needs, missing or read-only: --check fails on it
// alone with the system's reason, and a run that uploads and downloads stops
// with the same reason before it sends anything, the order file left pending.
TEST_F(RunRequirementsTest, CheckPassesExactlyWhenTheRunGetsToWork) {
  const struct {
    const char* dir;  // nullptr: every directory usable
    bool read_only;   // else missing
    int pending;
  } cases[] = {
      {nullptr, false, 0},
      {"upload", false, 0},
      {"upload", true, 1},
      {"archive", false, 1},
      {"archive", true, 1},
      {"download", false, 1},
      {"download", true, 1},
  };
  for (const auto& c : cases) {
    SetUp();
    const std::string dir = c.dir ? Dir() + c.dir + "/" : "";
    const std::string name = c.dir ? std::string(c.read_only ? "read-only " : "no ") + c.dir : "all well";
    if (c.dir && c.read_only) narrowed.read_only = dir;
    if (c.dir && !c.read_only) std::filesystem::remove_all(dir);
    const std::string reason = SystemErrorText(c.read_only ? EACCES : ENOENT);

    testing::FakeHttpClient check_server;
    std::vector<std::string> failed;
    for (const SetupCheck& check : CheckSetup(&narrowed, Dir(), check_server)) {
      if (check.passed) continue;
      failed.push_back(check.what);
      EXPECT_EQ(check.detail, PathText(dir) + ": " + reason) << name;
    }
    EXPECT_EQ(failed, c.dir ? std::vector<std::string>{std::string(c.dir) + " directory"}
                            : std::vector<std::string>{})
        << name;

    std::unique_ptr<testing::FakeHttpClient> server = Server();
    testing::FakeHttpClient* sent = server.get();
    TfrmTolvaMain run(application, &narrowed, std::move(server), catalogue);
    ASSERT_TRUE(run.RunClient('A', {.promotions = true, .delivery_notes = true})) << name;
    const RunResult& result = run.LastRun();
    EXPECT_EQ(result.failed, c.dir != nullptr) << name;
    EXPECT_EQ(result.pending, c.pending) << name;
    if (c.dir) {
      EXPECT_EQ(result.failed_item, dir) << name;
      EXPECT_EQ(result.first_error, "ErrDir " + PathText(dir) + " ServerMessage " + reason) << name;
      EXPECT_TRUE(sent->posts.empty()) << name;
    } else {
      EXPECT_FALSE(sent->posts.empty()) << name;
    }
  }
}

}  // namespace
}  // namespace tolva
