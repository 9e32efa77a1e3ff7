/*
 * Runs CheckSetup against a small installation in a test directory and compares which checks pass,
 * in which order and with what detail. The fixture builds an installation that passes, and a test
 * then breaks one thing in it or takes the run lock. A fake HTTP client stands in for the server
 * and records what reaches it, so the tests can also tell that nothing was posted. One test starts
 * a real form on the same settings to hold both to the same words.
 */
#include "app/setup_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "platform/text_encoding.h"
#include "tests/form_fixture.h"

namespace tolva {
namespace {

using testing::FormTest;
using testing::ReadTextFile;
using testing::WriteTextFile;

class SetupCheckTest : public FormTest {
 protected:
  // The table test calls this again for each case, because a case may remove a directory or
  // overwrite the settings.
  void SetUp() override {
    form.reset();  // --check runs without a form
    WriteSettings();
    for (const char* dir : {"upload", "archive", "download"}) root.Make(dir);
    // StartOT is the text CheckCatalogue looks up; only [DE] has it here, so lang=FR fails.
    WriteTextFile(Dir() + "TolvaMessages.dat", "[DE]\nStartOT=Start:\n");
    WriteTextFile(Dir() + "run.log", "the last run\r\n");
  }
  // "OK" or "FAIL" and the check's name, one a check.
  std::vector<std::string> Outcomes() {
    std::vector<std::string> outcomes;
    for (const SetupCheck& check : CheckSetup(&env, Dir(), *http_client)) {
      outcomes.push_back((check.passed ? "OK " : "FAIL ") + check.what);
    }
    return outcomes;
  }
  std::unique_ptr<testing::FakeHttpClient> http_client = std::make_unique<testing::FakeHttpClient>();
};

TEST_F(SetupCheckTest, EachCheckReportsItsOwnOutcomeAndNothingIsSent) {
  // Unusable settings cut the list to two entries, as CheckSetup returns after the catalogue;
  // after other failures all seven checks still report.
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> outcomes;
  } cases[] = {
      {"all well", nullptr,
       {"OK settings", "OK catalogue", "OK upload directory", "OK archive directory", "OK download directory",
        "OK run log", "OK server"}},
      {"the server cannot be reached",
       [this] { http_client->check_failure = "Socket Error # 111  Connection refused"; },
       {"OK settings", "OK catalogue", "OK upload directory", "OK archive directory", "OK download directory",
        "OK run log", "FAIL server"}},
      {"no archive directory", [this] { std::filesystem::remove_all(Dir() + "archive"); },
       {"OK settings", "OK catalogue", "OK upload directory", "FAIL archive directory", "OK download directory",
        "OK run log", "OK server"}},
      {"settings that cannot be used", [this] { WriteSettings("", "Port=x\n"); },
       {"FAIL settings", "OK catalogue"}},
      {"a language the catalogue lacks", [this] { WriteSettings("lang=FR\n"); },
       {"OK settings", "FAIL catalogue", "OK upload directory", "OK archive directory", "OK download directory",
        "OK run log", "OK server"}},
  };
  for (const auto& c : cases) {
    SetUp();
    // A new client, so that a failure set by one case, its posts and its checked URLs do not carry
    // into the next.
    http_client = std::make_unique<testing::FakeHttpClient>();
    if (c.prepare) c.prepare();
    EXPECT_EQ(Outcomes(), c.outcomes) << c.name;
    EXPECT_TRUE(http_client->posts.empty()) << c.name;
    EXPECT_EQ(ReadTextFile(Dir() + "run.log"), "the last run\r\n") << c.name;
  }
  // Covers the last case only: one connection check, made even though the catalogue check had
  // failed.
  EXPECT_EQ(http_client->checked_urls, std::vector<std::string>{"http://127.0.0.1:8080/tolva/"});
}

TEST_F(SetupCheckTest, ARunInProgressFailsTheLogCheckAndKeepsItsLock) {
  // The lock is held while this variable lives, so it must stay in scope to the end of the test.
  auto running = env.CreateLockedFile(Dir() + "run.log.lock");
  std::vector<SetupCheck> checks = CheckSetup(&env, Dir(), *http_client);
  // Stops before checks[5] could run past the end: settings, catalogue and three directories take
  // 0 to 4, the run log is 5.
  ASSERT_EQ(checks.size(), 7u);
  EXPECT_FALSE(checks[5].passed);
  EXPECT_EQ(checks[5].what, "run log");
  // The holder as it named itself: this test's process.
  EXPECT_NE(checks[5].detail.find("another run of the client is in progress (lock file " + PathText(Dir()) +
                                  "run.log.lock, held by process " + std::to_string(testing::ThisProcessId()) +
                                  " since "),
            std::string::npos)
      << checks[5].detail;
  EXPECT_THROW(env.CreateLockedFile(Dir() + "run.log.lock"), EFileBusy) << "the running run lost its lock";
}

// A log name that names a directory (an empty or missing one names the
// executable's) fails the check with what the run itself says.
TEST_F(SetupCheckTest, ALogNameOfADirectoryFailsAsTheRunDoes) {
  root.Make("logs");
  const struct {
    const char* settings;
    std::string dir;
  } cases[] = {{"LogFileNameTolva=\n", Dir()}, {"LogFileNameTolva=logs\n", Dir() + "logs"}};
  for (const auto& c : cases) {
    WriteSettings(c.settings);
    std::vector<SetupCheck> checks = CheckSetup(&env, Dir(), *http_client);
    ASSERT_EQ(checks.size(), 7u) << c.settings;
    EXPECT_EQ(checks[5].what, "run log");
    EXPECT_FALSE(checks[5].passed) << c.settings;
    // The key, the value and the file as well.
    EXPECT_EQ(checks[5].detail.rfind("Cannot use the setting LogFileNameTolva", 0), 0u) << checks[5].detail;
    EXPECT_NE(checks[5].detail.find(CannotCreateMessage(c.dir, EISDIR)), std::string::npos) << checks[5].detail;
    // The check builds its EISDIR failure itself, whereas the form goes through LoadSettings;
    // comparing both texts catches either one drifting.
    TfrmTolvaMain run(application, &env, std::make_unique<testing::FakeHttpClient>(), catalogue);
    ASSERT_FALSE(run.LoadSettings()) << c.settings;
    EXPECT_EQ(run.LastRun().first_error, checks[5].detail) << c.settings;
  }
}

TEST(FormatSetupChecksTest, OneLineACheck) {
  EXPECT_EQ(FormatSetupChecks({{true, "settings", "read"}, {false, "server", "refused"}}),
            "OK   settings: read\nFAIL server: refused\n");
}

}  // namespace
}  // namespace tolva
