/*
 * Checks the journal from the inside out: the escaping of single strings, the exact text of a
 * whole line, appending to a real file, and the shape of the time stamp. File tests work in a
 * scratch directory and read the file back while the journal still has it open.
 */
#include "testserver/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "testserver/scratch_dir.h"
#include "testserver/text.h"

namespace tolva::testserver {
namespace {

TEST(JsonStringTest, EscapesQuotesControlsAndHighBytes) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  // The case with the zero byte passes its length of 3, because a string built from the bare
  // literal would end at that first byte and come out empty.
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"r\r\nt\t", "\"r\\r\\nt\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f\xe9\xff", "\"\\u007f\\u00e9\\u00ff\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.bytes), c.json);
}

TEST(FormatJournalLineTest, WritesTheFieldsInOrderAndMasksThePassword) {
  JournalEntry entry;
  entry.time = "2008-03-15T14:05:09.123Z";
  entry.seq = 7;
  entry.endpoint = "upload";
  entry.count = 2;
  entry.connection = 3;
  entry.method = "POST";
  entry.path = "/tolva/upload";
  // The second password is empty and must be masked like the first.
  entry.fields = {
      {"username", "dealer"}, {"password", "top secret"}, {"line1", "A&B"}, {"password", ""}};
  entry.status = 200;
  entry.answer = "resultcode=1\r\nsystemordernumber=1001";
  EXPECT_EQ(FormatJournalLine(entry),
            "{\"time\":\"2008-03-15T14:05:09.123Z\",\"seq\":7,\"endpoint\":\"upload\",\"count\":2,"
            "\"connection\":3,\"method\":\"POST\",\"path\":\"/tolva/upload\","
            "\"fields\":[[\"username\",\"dealer\"],"
            "[\"password\",\"***\"],[\"line1\",\"A&B\"],[\"password\",\"***\"]],\"status\":200,"
            "\"fault\":null,\"answer\":\"resultcode=1\\r\\nsystemordernumber=1001\"}");

  // An entry left mostly at its defaults shows how a missing endpoint and an empty field list are
  // written. The formatter does not check whether status and fault fit together.
  JournalEntry unknown;
  unknown.method = "GET";
  unknown.path = "/nowhere";
  unknown.status = 404;
  unknown.fault = "stall";
  std::string line = FormatJournalLine(unknown);
  EXPECT_NE(line.find("\"endpoint\":null"), std::string::npos);
  EXPECT_NE(line.find("\"fields\":[]"), std::string::npos);
  EXPECT_NE(line.find("\"fault\":\"stall\""), std::string::npos);
}

TEST(JournalTest, AppendsAndFlushesEveryLine) {
  ScratchDir dir;
  const std::string path = (dir.path() / "journal.jsonl").string();
  // Written before the journal opens, so a journal that truncated its file would lose this line
  // and fail the test.
  dir.Write("journal.jsonl", "{\"earlier\":1}\n");
  Journal journal(path);
  JournalEntry entry;
  entry.seq = 1;
  journal.Append(entry);
  // Readable while the journal is still open.
  EXPECT_EQ(*ReadWholeFile(path), "{\"earlier\":1}\n" + FormatJournalLine(entry) + "\n");
  entry.seq = 2;
  journal.Append(entry);
  // Three lines: the one written beforehand and the two appended.
  EXPECT_EQ(SplitTextLines(*ReadWholeFile(path)).size(), 3u);
  // Opening creates a missing file but not a missing directory, so the constructor has to throw.
  EXPECT_THROW(Journal((dir.path() / "missing" / "j.jsonl").string()), std::runtime_error);
}

TEST(JournalTimeTest, IsUtcWithMilliseconds) {
  // The pattern must match the whole text. Its leading 20 also rules out the year 1900 that a
  // zeroed time would print, and seconds may reach 60 for a leap second.
  EXPECT_THAT(JournalTimeNow(),
              ::testing::MatchesRegex(R"(20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}Z)"));
}

}  // namespace
}  // namespace tolva::testserver
