// A kill before and after every step of a two-order run, in process: the Env
// stops the run (and every later call of it) at its k-th call, as a SIGKILL
// would, so that a kill before one call is the kill after the one before;
// an upload counts as a step once the server holds its request, before its
// answer is read. Normal runs follow. Across all of them no order is sent twice, none is
// lost, every order the server may have and the archive lacks is named as
// of unknown outcome, and a new order of the same bytes written after the
// kill is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tolva_main.h"
#include "tests/fake_http_client.h"
#include "tests/installation_fixture.h"
#include "tests/test_constants.h"

namespace tolva {
namespace {

using testing::FakeHttpClient;
using testing::FileNames;
using testing::InstallationTest;
using testing::kConfirmation;
using testing::ReadTextFile;
using testing::WriteTextFile;

// Not a std::exception: no handler of the client's catches it, as none
// survives a kill.
struct Killed {};

const std::map<std::string, std::string> kOrders = {{"4711_A.txt", "ITEM 1 1\r\nTOTAL 1\r\n"},
                                                    {"4712_A.txt", "ITEM 2 2\r\nTOTAL 2\r\n"}};

std::string DealerNumber(const std::string& name) { return name.substr(0, name.find('_')); }

class StepKillTest : public InstallationTest {
 protected:
  StepKillTest() : application(&env) { application.SetTitle("TolvaClient"); }

  void SetUp() override {
    WriteSettings();
    MakeWorkingDirectories();
    env.fault = [this](const std::string&, const std::string&) { Step(); };
  }

  // Counts a step; at the one to kill at, and at every one after it, the
  // process is gone.
  void Step() {
    if (kill_at_ == 0) return;
    if (++steps_ >= kill_at_) throw Killed{};
  }

  // One start of the client, killed at step kill_at (0: never); the posts it
  // made join the server's. True when the kill came.
  bool Run(int kill_at) {
    kill_at_ = kill_at;
    steps_ = 0;
    auto owned = std::make_unique<FakeHttpClient>();
    FakeHttpClient* http = owned.get();
    http->repeat_last = true;
    http->Reply("up", "resultcode=1\r\nsystemordernumber=815");
    http->Reply("req", "resultcode=1\r\nsystemordernumber=0");
    http->Reply("ret", kConfirmation);
    http->Reply("conf", "resultcode=1\r\nsourceflag=0\r\n");
    // The server has the upload once its request is in; a kill may come before its answer.
    http->during_post = [&](const std::string& endpoint) {
      if (endpoint == "up") Step();
    };
    bool killed = false;
    {
      TfrmTolvaMain form(application, &env, std::move(owned), catalogue);
      try {
        if (form.LoadSettings()) form.ProcessRun('A', {});
        last_run = form.LastRun();
      } catch (const Killed&) {
        killed = true;
      }
      for (const auto& post : http->posts) {
        if (post.Endpoint() != "up") continue;
        for (const std::string& field : post.fields) {
          if (field.starts_with("dealerordernumber=")) ++uploads[field.substr(18)];
        }
      }
    }
    kill_at_ = 0;
    return killed;
  }

  void Reset() {
    for (const char* dir : {"upload", "archive", "download"}) {
      std::filesystem::remove_all(Dir() + dir);
      root.Make(dir);
    }
    std::filesystem::remove(Dir() + "TolvaClient.journal");
    uploads.clear();
    for (const auto& [name, content] : kOrders) WriteTextFile(Dir() + "upload/" + name, content);
  }

  // Files of a directory holding content.
  int Copies(const std::string& dir, const std::string& content) {
    int copies = 0;
    for (const std::string& name : FileNames(Dir() + dir)) copies += ReadTextFile(Dir() + dir + "/" + name) == content;
    return copies;
  }

  TApplication application;
  std::map<std::string, int> uploads;  // per dealer order number, the upload posts the server received
  RunResult last_run;

 private:
  int kill_at_ = 0;
  int steps_ = 0;
};

TEST_F(StepKillTest, AKillBeforeAnyStepSendsNoOrderTwiceAndLosesNone) {
  Reset();
  ASSERT_FALSE(Run(0));
  ASSERT_EQ(uploads, (std::map<std::string, int>{{"4711", 1}, {"4712", 1}}));
  int kills = 0;
  for (const bool reorder : {false, true}) {
    for (int kill_at = 1;; ++kill_at) {
      SCOPED_TRACE((reorder ? "a new order of the same bytes after the kill at step " : "a kill at step ") +
                   std::to_string(kill_at));
      Reset();
      if (!Run(kill_at)) break;  // past the last step
      ++kills;
      // The business system writes the same order again where its name is free.
      std::map<std::string, bool> written_again;
      for (const auto& [name, content] : kOrders) {
        written_again[name] = reorder && !std::filesystem::exists(Dir() + "upload/" + name);
        if (written_again[name]) WriteTextFile(Dir() + "upload/" + name, content);
      }
      const std::map<std::string, int> before = uploads;
      // An order set aside as of unknown outcome stops its run: the one
      // behind it goes in the next.
      for (int run = 0; run < 3 && (run == 0 || last_run.pending > 0); ++run) ASSERT_FALSE(Run(0));
      EXPECT_EQ(last_run.pending, 0);
      for (const auto& [name, content] : kOrders) {
        const std::string number = DealerNumber(name);
        const int sent_before = before.count(number) ? before.at(number) : 0;
        const int sent = uploads.count(number) ? uploads.at(number) : 0;
        const int archived = Copies("archive", content);
        const int set_aside = Copies("upload", content);
        EXPECT_LE(sent - (written_again[name] ? 1 : 0), 1) << name << " sent twice";
        EXPECT_EQ(archived + set_aside, 1 + (written_again[name] ? 1 : 0)) << name << " lost or doubled";
        if (written_again[name]) {
          EXPECT_EQ(sent, sent_before + 1) << name << ": the new order was not sent";
        }
      }
      // What the server may have and the archive lacks is named as unknown.
      for (const std::string& left : FileNames(Dir() + "upload")) {
        const bool unknown = std::find(last_run.unknown_outcome.begin(), last_run.unknown_outcome.end(), left) !=
                             last_run.unknown_outcome.end();
        EXPECT_TRUE(unknown) << "upload/" << left << " is not named as of unknown outcome";
      }
    }
  }
  EXPECT_GT(kills, 40) << "too few steps to have been killed at";
  RecordProperty("kill_points", kills);
}

}  // namespace
}  // namespace tolva
