/*
 * Holds the document builders and the directory scans against tables of inputs and expected
 * results. DocumentCheckText is tested first, since the DocumentFromText test takes its result as
 * the expected check text. Built documents are also put to client_view, which judges lines and
 * check text together. The scan tests write real files below a ScratchDir and compare ids, dates
 * and order.
 */
#include "testserver/documents.h"

#include <gtest/gtest.h>

#include "testserver/client_view.h"
#include "testserver/scratch_dir.h"

namespace tolva::testserver {
namespace {

// The check text is at most the last 15 characters: "TOTAL 0000000042  " has 18, so "TOT" falls
// away and "AL 0000000042  " is left.
TEST(DocumentCheckTextTest, TakesTheEndOfTheLastNonEmptyLine) {
  struct Case {
    std::vector<std::string> lines;
    std::string check;
  };
  const Case cases[] = {
      {{"HEAD", "SUM 000000000012345"}, "000000000012345"},
      {{"HEAD", "SHORT LINE"}, "SHORT LINE"},  // 10 characters: all of it
      {{"HEAD", "EXACTLY 15 CHAR"}, "EXACTLY 15 CHAR"},
      {{"HEAD", "TAIL", "", ""}, "TAIL"},                   // empty lines passed over
      {{"HEAD", "TOTAL 0000000042  "}, "AL 0000000042  "},  // blanks belong to it
      {{"HEAD", "   "}, "   "},                             // a line of blanks counts
      {{"", ""}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DocumentCheckText(c.lines), c.check) << testing::PrintToString(c.lines);
    // Documents without any text give an empty check text and are not put to DocumentPasses.
    if (!c.check.empty()) {
      EXPECT_TRUE(client_view::DocumentPasses(c.lines, c.check));
    }
  }
}

// CR, LF and CRLF each end one line, and an end after the last line adds no empty one. The NUL
// case needs the explicit length 4, as a plain literal would stop after "A".
TEST(DocumentFromTextTest, SplitsLinesAndBlanksBytesThatWouldBreakAnAnswer) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\nB", {"A", "B"}},
      {"A\rB\r", {"A", "B"}},
      {"A\r\n\r\nB\n", {"A", "", "B"}},
      {std::string("A\0B\n", 4), {"A B"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Document doc = DocumentFromText(c.text);
    EXPECT_EQ(doc.lines, c.lines);
    EXPECT_EQ(doc.check_text, DocumentCheckText(c.lines));
  }
}

// Four lines come before the order's lines and one after them, hence the 5 added to the size and
// the first order line at index 4, with its position "1" in front.
TEST(BuildConfirmationTest, PassesTheClientsTestAndListsTheOrder) {
  struct Case {
    int32_t number;
    std::string dealer;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {1001, "4711", {"ITEM 100 2", "ITEM 200 1", "TOTAL 3"}},
      {1002, "", {"ONLY LINE   "}},  // trailing blanks in an order line
      {2147483647, "x\r\ny", {"A\rB", std::string("C\0D", 3)}},
      {1003, "000123", std::vector<std::string>(200, "ITEM 1 1")},
  };
  for (const Case& c : cases) {
    Document doc = BuildConfirmation(c.number, c.dealer, c.lines);
    EXPECT_EQ(doc.check_text.size(), 15u);
    EXPECT_TRUE(client_view::ConfirmationPasses(doc.lines, doc.check_text)) << doc.lines.back();
    EXPECT_TRUE(client_view::DocumentPasses(doc.lines, doc.check_text));
    // Fatal, because the lines below index into the vector.
    ASSERT_EQ(doc.lines.size(), c.lines.size() + 5);
    EXPECT_EQ(doc.lines[0], "ORDER CONFIRMATION");
    EXPECT_NE(doc.lines[1].find(std::to_string(c.number)), std::string::npos);
    for (const std::string& line : doc.lines) {
      // The length 3 keeps the NUL in the searched set. The third case brings CR, LF and NUL in
      // through the dealer and the order lines.
      EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    }
  }
  Document first = BuildConfirmation(1001, "4711", {"ITEM 100 2"});
  EXPECT_EQ(first.lines[2], "DEALER ORDER NUMBER 4711");
  EXPECT_EQ(first.lines[4], "1 ITEM 100 2");
  // One changed digit in an order line, or in the order number alone, must show within the 15
  // characters.
  EXPECT_NE(first.check_text, BuildConfirmation(1001, "4711", {"ITEM 100 3"}).check_text);
  EXPECT_NE(first.check_text, BuildConfirmation(1002, "4711", {"ITEM 100 2"}).check_text);
}

// Ids sort as numbers: 7, 0042, 100, where text order would give 0042, 100, 7. Zero, signs and ten
// digits are refused, the last even though 1234567890 is below 2147483647.
TEST(ScanPromotionsTest, TakesNumberedTextFilesInIdOrder) {
  ScratchDir dir;
  for (const char* name : {"100.TXT", "7.txt", "0042.txt", "0.txt", "-1.txt", "abc.txt",
                           "12.txt.tmp", "notes.md", "1234567890.txt"}) {
    dir.Write(std::filesystem::path("promotions") / name, "PROMO\n");
  }
  // The name would qualify, so this entry is passed over only because it is no file.
  std::filesystem::create_directories(dir.path() / "promotions" / "5.txt");  // a directory
  std::vector<PromotionFile> files = ScanPromotions(dir.path() / "promotions");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].id_text, "7");
  EXPECT_EQ(files[1].id_text, "0042");
  EXPECT_EQ(files[1].id, 42);
  EXPECT_EQ(files[2].id_text, "100");
  EXPECT_EQ(files[2].path.filename(), "100.TXT");
  EXPECT_TRUE(ScanPromotions(dir.path() / "missing").empty());
}

// Notes sort by numeric id, then by date. "0815" and "815" are the same id, so the date alone puts
// 20080316 last, while id_text keeps the leading zero.
TEST(ScanDeliveryNotesTest, TakesIdAndDateFromTheName) {
  ScratchDir dir;
  for (const char* name :
       {"815_20080315.txt", "12_20080101.txt", "815_20080314.txt", "0815_20080316.txt", "815.txt",
        "x_20080101.txt", "815_2008-03-15.txt", "0_20080101.txt", "815_.txt"}) {
    dir.Write(std::filesystem::path("deliverynotes") / name, "NOTE\n");
  }
  std::vector<DeliveryNoteFile> files = ScanDeliveryNotes(dir.path() / "deliverynotes");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].id, 12);
  EXPECT_EQ(files[0].date, "20080101");
  EXPECT_EQ(files[1].date, "20080314");
  EXPECT_EQ(files[2].date, "20080315");
  EXPECT_EQ(files[3].id_text, "0815");
  EXPECT_EQ(files[3].id, 815);
  EXPECT_EQ(files[3].date, "20080316");
}

}  // namespace
}  // namespace tolva::testserver
