/*
 * Runs TemporarySweep on real files in a temporary directory, with a clock the test sets. Start is
 * judged by what it lists and removes, then End on the same object by the record it writes. The
 * last test, not built on Windows, looks at the record's permission bits.
 */
#include "app/temporary_sweep.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "tests/form_fixture.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

using testing::ReadTextFile;
using testing::TempDir;
using testing::TestEnv;
using testing::WriteTextFile;

constexpr char kStale[] = ".tolva-0123456789abcdef.tmp";

// Each case starts a run with the record given (none: no record) and a
// killed run's temporary in the download directory.
TEST(TemporarySweepTest, SweepsOnlyAfterARunThatDidNotEndOrADayAfterTheLast) {
  struct Case {
    const char* what;
    std::optional<std::string> record;
    bool swept;
  };
  const double now = 1205586309;
  // Seen from now, the records lie 3600 s back (no sweep), 86400 s back (the limit itself is
  // already due) and 86400 s ahead. The damaged one has only digits and fails for want of its
  // closing newline.
  const Case cases[] = {
      {"no record: the first run, or one that did not end", std::nullopt, true},
      {"an hour after the last sweep", "1205582709\n", false},
      {"a day after the last sweep", "1205499909\n", true},
      {"the clock set back behind the last sweep", "1205672709\n", true},
      {"a damaged record", "12055827", true},
      {"a record that is no time", "yesterday\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string download = dir.Make("download") + "/";
    WriteTextFile(download + kStale, "half a fi");
    const std::string journal = dir.path() + "TolvaClient.journal";
    if (c.record) WriteTextFile(journal + ".swept", *c.record);
    TestEnv env(dir.path() + "TolvaClient");
    env.wall_seconds = now;
    std::set<std::string> listed;
    env.listed_too = [&](const std::string& listed_dir, std::vector<DirEntry>&) { listed.insert(listed_dir); };
    TemporarySweep sweep(&env, journal);
    sweep.Start({download, dir.path()});
    EXPECT_EQ(std::filesystem::exists(download + kStale), !c.swept) << c.what;
    EXPECT_EQ(listed.size(), c.swept ? 2u : 0u) << c.what;
    EXPECT_FALSE(std::filesystem::exists(journal + ".swept")) << c.what << ": the record stays while the run goes";
    // The clock moves on so that the record shows which time End writes: that of the last sweep,
    // not of the run's end. Otherwise frequent runs would put off the daily sweep for ever.
    env.wall_seconds = now + 60;
    sweep.End();
    EXPECT_EQ(ReadTextFile(journal + ".swept"), c.swept ? "1205586309\n" : *c.record) << c.what;
  }
}

#ifndef _WIN32
// The record is its owner's alone whatever the umask: as the journal beside it.
TEST(TemporarySweepTest, TheRecordIsItsOwnersAloneWhateverTheUmask) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  const std::string journal = dir.path() + "TolvaClient.journal";
  TemporarySweep sweep(&env, journal);
  sweep.Start({});
  // With a umask of 0 nothing is masked out, so the owner-only mode must come from how End creates
  // the file.
  const mode_t old_umask = ::umask(0);
  sweep.End();
  ::umask(old_umask);
  EXPECT_EQ(std::filesystem::status(journal + ".swept").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

}  // namespace
}  // namespace tolva
