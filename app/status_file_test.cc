/*
 * Checks the status document as text, as a round trip through the parser, and as a file that is
 * replaced or fails to be written. FailedOrder supplies the sample that the field, round-trip and
 * file tests share, so a change to it also changes the literal text expected in the first test.
 * The file tests run against a temporary directory and inject failures through the fault hook of
 * the test environment.
 */
#include "app/status_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/errors.h"
#include "tests/form_fixture.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

using testing::FileContents;
using testing::ReadTextFile;
using testing::TempDir;
using testing::TestEnv;
using testing::WriteTextFile;

// Takes year and month as people write them; std::tm counts years from 1900 and months from 0.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second, long utc_offset) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Set by hand, so that the expected times do not depend on the time zone of the machine that
  // runs the test.
  local.tm_gmtoff = utc_offset;
  return local;
}

// The counts all differ (1, 3, 4, 5, 6), so two members swapped in writing or reading show up.
RunStatus FailedOrder() {
  RunStatus status;
  status.start = LocalTime(2008, 3, 15, 14, 5, 9, 3600);
  status.end = LocalTime(2008, 3, 15, 14, 6, 0, 3600);
  status.exit_status = 2;
  status.run.failed = true;
  status.run.uploaded = 1;
  status.run.confirmations = 3;
  status.run.promotions = 4;
  status.run.delivery_notes = 5;
  status.run.pending = 6;
  // Each name here appears again in one of the lists of kinds below. A name without a kind would
  // be added to refused when read back, and the round trip would no longer match.
  status.run.parked = {"4711_A_2008-03-14_09-00-00.txt", "4712_A_2008-03-15_14-06-00.txt"};
  status.run.unknown_outcome = {"4712_A_2008-03-15_14-06-00.txt"};
  status.run.refused = {"4711_A_2008-03-14_09-00-00.txt"};
  status.run.left = {{"4713_A.txt", 1205580000}, {"4714_A.txt", 1205586000}};
  status.run.failed_item = "4712_A.txt";
  status.run.first_error = "Message: dealer blocked";
  return status;
}

// The field names are what monitors read; they must not drift.
TEST(StatusDocumentTest, NamesEveryFieldOnALineOfItsOwn) {
  // The whole text is compared, which fixes order, spacing and commas as well as names. The start,
  // 14:05:09 at +01:00, is 13:05:09 UTC, and the end comes 51 seconds later: 1205586360 -
  // 1205586309.
  EXPECT_EQ(StatusDocument(FailedOrder()),
            "{\n"
            "  \"start\": \"2008-03-15T14:05:09+01:00\",\n"
            "  \"start_unix\": 1205586309,\n"
            "  \"end\": \"2008-03-15T14:06:00+01:00\",\n"
            "  \"end_unix\": 1205586360,\n"
            "  \"exit_status\": 2,\n"
            "  \"failed\": true,\n"
            "  \"uploaded\": 1,\n"
            "  \"confirmations\": 3,\n"
            "  \"promotions\": 4,\n"
            "  \"delivery_notes\": 5,\n"
            "  \"pending\": 6,\n"
            "  \"parked\": [\"4711_A_2008-03-14_09-00-00.txt\", \"4712_A_2008-03-15_14-06-00.txt\"],\n"
            "  \"unknown_outcome\": [\"4712_A_2008-03-15_14-06-00.txt\"],\n"
            "  \"refused\": [\"4711_A_2008-03-14_09-00-00.txt\"],\n"
            "  \"accepted_not_archived\": [],\n"
            "  \"changed_after_sending\": [],\n"
            "  \"left\": [{\"name\": \"4713_A.txt\", \"since_unix\": 1205580000}, "
            "{\"name\": \"4714_A.txt\", \"since_unix\": 1205586000}],\n"
            "  \"watch\": false,\n"
            "  \"failed_item\": \"4712_A.txt\",\n"
            "  \"first_error\": \"Message: dealer blocked\"\n"
            "}\n");
}

TEST(StatusDocumentTest, TimesCarryTheirOffsetFromUtc) {
  // The cases sit where the arithmetic could slip: no offset, a negative offset with a half hour,
  // a moment just before the epoch (3599 - 3600 = -1), the first second that a signed 32-bit count
  // cannot hold, and a leap day.
  const struct {
    std::tm local;
    std::string iso;
    long long unix_seconds;
  } cases[] = {
      {LocalTime(2008, 3, 15, 14, 5, 9, 0), "2008-03-15T14:05:09+00:00", 1205589909},
      {LocalTime(2008, 3, 15, 14, 5, 9, -16200), "2008-03-15T14:05:09-04:30", 1205606109},
      {LocalTime(1970, 1, 1, 0, 59, 59, 3600), "1970-01-01T00:59:59+01:00", -1},
      {LocalTime(2038, 1, 19, 3, 14, 8, 0), "2038-01-19T03:14:08+00:00", 2147483648},
      {LocalTime(2024, 2, 29, 23, 0, 0, 0), "2024-02-29T23:00:00+00:00", 1709247600},
  };
  for (const auto& c : cases) {
    RunStatus status;
    status.start = c.local;
    std::string document = StatusDocument(status);
    // The comma and line break are part of the search, so a value with extra characters after it
    // does not match.
    EXPECT_NE(document.find("\"start\": \"" + c.iso + "\",\n"), std::string::npos) << document;
    EXPECT_NE(document.find("\"start_unix\": " + std::to_string(c.unix_seconds) + ",\n"), std::string::npos)
        << c.iso << "\n" << document;
  }
}

TEST(StatusDocumentTest, AnyBytesGiveAValidJsonString) {
  // The text holds raw bytes, the json the quoted form expected in the document. The case with a
  // null byte states its length, because a string made from the bare literal would end at that
  // byte and be empty.
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"say \"no\" \\ now", "\"say \\\"no\\\" \\\\ now\""},
      {"a\r\nb\tc\b\f", "\"a\\r\\nb\\tc\\b\\f\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x93\xA6", "\"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x93\xA6\""},  // UTF-8
      {"M\xFCller \x80", "\"M\\u00fcller \\u0080\""},  // an 8-bit code page
      {"\xC3", "\"\\u00c3\""},                         // a sequence cut short
      {"\xC0\xAF \xE0\x80\xAF", "\"\\u00c0\\u00af \\u00e0\\u0080\\u00af\""},  // overlong forms
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},                          // a surrogate
      {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},               // above U+10FFFF
      {"\xF4\x8F\xBF\xBF\xEF\xBF\xBF", "\"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\""},   // the highest ones
  };
  for (const auto& c : cases) {
    RunStatus status;
    status.run.first_error = c.text;
    std::string document = StatusDocument(status);
    // As the last member, first_error is followed directly by the closing brace; including it in
    // the search rules out anything after the closing quote.
    EXPECT_NE(document.find("\"first_error\": " + c.json + "\n}"), std::string::npos) << c.json << "\n" << document;
  }
}

// --status reads back what the run wrote, every byte of every text.
TEST(StatusDocumentTest, ReadsBackAsItWasWritten) {
  // The sample leaves watch and two of the lists at their defaults. They are filled here, since a
  // member that is never read back would otherwise look right.
  RunStatus written = FailedOrder();
  written.watch = true;
  written.run.accepted_not_archived = {"4715_A_2008-03-15_14-06-00.txt"};
  written.run.changed_after_sending = {"4716_A_2008-03-15_14-06-00.txt"};
  // The new names are parked as well as listed under their kinds, so the parser has nothing to add
  // to refused.
  written.run.parked.insert(written.run.parked.end(), {"4715_A_2008-03-15_14-06-00.txt", "4716_A_2008-03-15_14-06-00.txt"});
  // Mixes valid UTF-8, which is written as it is, with a quote, a backslash and control bytes,
  // which are written as escapes.
  written.run.first_error = "M\xC3\xBCller \"x\" \\ \r\n\t\x01 \xE2\x82\xAC";
  std::optional<StatusRead> read = ParseStatusDocument(StatusDocument(written));
  // Stops the test here when nothing was read, since the lines below dereference the optional.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->start, "2008-03-15T14:05:09+01:00");
  EXPECT_EQ(read->start_unix, 1205586309);
  EXPECT_EQ(read->end, "2008-03-15T14:06:00+01:00");
  EXPECT_EQ(read->end_unix, 1205586360);
  EXPECT_EQ(read->exit_status, 2);
  EXPECT_TRUE(read->watch);
  const RunResult& run = read->run;
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.uploaded, 1);
  EXPECT_EQ(run.confirmations, 3);
  EXPECT_EQ(run.promotions, 4);
  EXPECT_EQ(run.delivery_notes, 5);
  EXPECT_EQ(run.pending, 6);
  EXPECT_EQ(run.parked, written.run.parked);
  EXPECT_EQ(run.refused, written.run.refused);
  EXPECT_EQ(run.unknown_outcome, written.run.unknown_outcome);
  EXPECT_EQ(run.accepted_not_archived, written.run.accepted_not_archived);
  EXPECT_EQ(run.changed_after_sending, written.run.changed_after_sending);
  EXPECT_EQ(run.left, written.run.left);
  EXPECT_EQ(run.failed_item, "4712_A.txt");
  EXPECT_EQ(run.first_error, written.run.first_error);
}

// An earlier release wrote no kinds but unknown_outcome: the other
// set-aside names are what it meant by refused.
TEST(StatusDocumentTest, ADocumentOfAnEarlierReleaseIsRead) {
  std::optional<StatusRead> read = ParseStatusDocument(
      "{\"start_unix\": 10, \"end_unix\": 20, \"exit_status\": 0, \"failed\": false,\n"
      " \"parked\": [\"a.txt\", \"b.txt\"], \"unknown_outcome\": [\"b.txt\"]}");
  ASSERT_TRUE(read);
  // b.txt already has a kind and stays out of refused; a.txt has none and is put there.
  EXPECT_EQ(read->run.refused, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read->run.unknown_outcome, std::vector<std::string>{"b.txt"});
  EXPECT_FALSE(read->watch);
  EXPECT_TRUE(read->run.left.empty());
}

TEST(StatusDocumentTest, RefusesADocumentWithAMemberOfAnotherKindOrOneMissing) {
  // Holds the four required members and nothing else. The last expectation of the test shows that
  // it is accepted alone, so a refusal of whole with one more member comes from that member.
  const std::string whole = "\"start_unix\": 10, \"end_unix\": 20, \"exit_status\": 0, \"failed\": false";
  // Covers a missing required member, a wrong kind, a wrong kind inside a list, incomplete entries
  // of "left", and 256, one more than the largest exit status accepted.
  const std::string refused[] = {
      "{}",
      "[]",
      "{\"end_unix\": 20, \"exit_status\": 0, \"failed\": false}",
      "{\"start_unix\": 10, \"end_unix\": 20, \"failed\": false}",
      "{\"start_unix\": 10, \"end_unix\": 20, \"exit_status\": 0}",
      "{\"start_unix\": \"10\", \"end_unix\": 20, \"exit_status\": 0, \"failed\": false}",
      "{\"start_unix\": 10, \"end_unix\": 20, \"exit_status\": 256, \"failed\": false}",
      "{" + whole + ", \"failed_item\": 3}",
      "{" + whole + ", \"parked\": \"a.txt\"}",
      "{" + whole + ", \"parked\": [1]}",
      "{" + whole + ", \"refused\": [null]}",
      "{" + whole + ", \"watch\": 1}",
      "{" + whole + ", \"left\": [\"a.txt\"]}",
      "{" + whole + ", \"left\": [{\"name\": \"a.txt\"}]}",
      "{" + whole + ", \"left\": [{\"name\": 1, \"since_unix\": 2}]}",
  };
  for (const std::string& text : refused) EXPECT_FALSE(ParseStatusDocument(text)) << text;
  EXPECT_TRUE(ParseStatusDocument("{" + whole + "}"));
}

class StatusFileTest : public ::testing::Test {
 protected:
  StatusFileTest() : env(dir.path() + "TolvaClient") {}
  // Must stay declared before env: members are constructed in the order of their declaration, and
  // env takes its path from dir.
  TempDir dir;
  TestEnv env;
};

TEST_F(StatusFileTest, ANewStatusReplacesTheLastOneWhole) {
  const std::string path = dir.path() + "status.json";
  WriteTextFile(path, "last run");
  WriteStatusFile(&env, path, FailedOrder());
  // Comparing the whole directory, not just the one file, also shows that no temporary file stays
  // behind.
  EXPECT_EQ(FileContents(dir.path()), (std::map<std::string, std::string>{{"status.json", StatusDocument(FailedOrder())}}));
}

// A monitor must not read an earlier run's outcome as this one's: a failed
// write takes the last status with it, or says that it stays.
TEST_F(StatusFileTest, AWriteThatFailsRemovesTheLastStatusAndLeavesNoTemporary) {
  const std::string path = dir.path() + "status.json";
  const std::string not_written = "Status file \"" + path + "\" not written: Stream write error: No space left on device";
  // Here failing names the call that throws, last_run says whether an earlier status exists,
  // delete_refused makes its removal fail too, and files is what the directory must hold
  // afterwards.
  const struct {
    const char* failing;
    bool last_run;
    bool delete_refused;
    std::map<std::string, std::string> files;
    std::string message;
  } cases[] = {
      {"CreateFile", true, false, {}, not_written},
      {"Append", true, false, {}, not_written},
      {"Append", false, false, {}, not_written},
      {"Append", true, true, {{"status.json", "last run"}},
       not_written + ". The last one stays: Cannot delete file: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.last_run ? ", last run" : "") + (c.delete_refused ? ", kept" : ""));
    // Each case starts without a status file, whatever the case before left. This goes straight to
    // the file system, so the fault still set from that case does not get in its way.
    std::filesystem::remove(path);
    if (c.last_run) WriteTextFile(path, "last run");
    env.fault = [&](const std::string& call, const std::string& at) {
      if (call == c.failing) throw EWriteError("Stream write error: No space left on device");
      // Limited to the status file's own path, so that the removal of a temporary file is not
      // refused along with it.
      if (call == "DeleteFile" && at == path && c.delete_refused)
        throw EInOutError("Cannot delete file: Permission denied");
    };
    try {
      WriteStatusFile(&env, path, FailedOrder());
      // Reached only when no exception came; without it such a case would skip the handler and its
      // message would go unchecked.
      ADD_FAILURE() << "written";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Checked after the exception has been handled: nothing is left, except for the old status
    // where its removal was refused.
    EXPECT_EQ(FileContents(dir.path()), c.files);
  }
}

}  // namespace
}  // namespace tolva
