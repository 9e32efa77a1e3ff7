// The three document records: line collection, the check-text test and the
// fields that only promotions and delivery notes carry.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "platform/strings.h"
#include "server/tolva_dnote_classes.h"
#include "server/tolva_order_classes.h"
#include "server/tolva_promo_classes.h"
#include "tests/record_catalogue.h"

namespace tolva {
namespace {

// Puts CR LF between the lines but none after the last: "a" and "b" give "a\r\nb".
std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  return text;
}

// The fields a class needs besides the document to test its lines at all.
template <typename T>
std::vector<std::string> TestEnablingFields();
// The general template has no body, so a class added to DocumentClasses without a specialization
// here fails at link time. The order confirmation tests its lines without any further field.
template <>
std::vector<std::string> TestEnablingFields<TOCResult>() { return {}; }
// A promotion's lines are tested only when its id is above 0, so any positive number would do.
template <>
std::vector<std::string> TestEnablingFields<TPromoResult>() { return {"promotionid=7"}; }
// The id must be above 0 for the test to run, and the date must be valid, or a date failure would
// show up in tests that expect success.
template <>
std::vector<std::string> TestEnablingFields<TDNResult>() { return {"noteid=118", "notedate=20080315"}; }

// A success answer ("resultcode=1", "resultmessage=ok") followed by fields.
std::string SuccessAnswer(const std::vector<std::string>& fields) {
  std::vector<std::string> lines = {"resultcode=1", "resultmessage=ok"};
  lines.insert(lines.end(), fields.begin(), fields.end());
  return Crlf(lines);
}

template <typename T>
std::string Answer(const std::vector<std::string>& document) {
  // The enabling fields come before the document, so the same document serves all three classes.
  std::vector<std::string> fields = TestEnablingFields<T>();
  fields.insert(fields.end(), document.begin(), document.end());
  return SuccessAnswer(fields);
}

// Runs each typed test once per document class. The base depends on the type parameter, so the
// tests must reach the catalogue as this->catalogue.
template <typename T>
class DocumentRecordTest : public CatalogueTest {};
using DocumentClasses = ::testing::Types<TOCResult, TPromoResult, TDNResult>;
TYPED_TEST_SUITE(DocumentRecordTest, DocumentClasses);

// One document and what is expected of it. When passes is false, the failure must be the one of
// the line test: code 0, source flag 1 and kChecksumText.
struct DocumentCase {
  const char* what;
  std::vector<std::string> document;
  std::vector<std::string> lines;
  bool passes;
};

// The check text is compared with the last line that is not empty, or with its last 15 characters
// if it is longer. In the worked example "SUM 000000000012345" has 19 characters, so the first
// four drop out and "000000000012345" is left to match. If no such line exists, the test fails
// even against an empty check text.
TYPED_TEST(DocumentRecordTest, CollectsTheAnnouncedLinesAndTestsTheLastOne) {
  const DocumentCase cases[] = {
      {"worked example",
       {"checksum1=2", "line1=HEAD 4711", "line2=SUM 000000000012345", "checksum2=000000000012345"},
       {"HEAD 4711", "SUM 000000000012345"},
       true},
      {"a gap gives an empty line", {"checksum1=3", "line1=A", "line3=C", "checksum2=C"}, {"A", "", "C"}, true},
      {"a 10-character line is compared whole", {"checksum1=1", "line1=ABCDEFGHIJ", "checksum2=ABCDEFGHIJ"},
       {"ABCDEFGHIJ"}, true},
      {"trailing empty lines are passed over",
       {"checksum1=3", "line1=X", "line2=TOTAL 5", "line3=", "checksum2=TOTAL 5"}, {"X", "TOTAL 5", ""}, true},
      {"lines beyond the count are not read", {"checksum1=1", "line1=A", "line2=B", "checksum2=A"}, {"A"}, true},
      {"count trimmed", {"checksum1= 1 ", "line1=A", "checksum2=A"}, {"A"}, true},
      {"line names ignore case, first one wins", {"checksum1=1", "LINE1=A", "line1=B", "checksum2=A"}, {"A"},
       true},
      {"lines are taken as received", {"checksum1=1", "line1= A=B", "checksum2= A=B"}, {" A=B"}, true},
      {"checksum2 is case-sensitive", {"checksum1=1", "line1=abc", "checksum2=ABC"}, {"abc"}, false},
      {"checksum2 is not trimmed", {"checksum1=1", "line1=ABC", "checksum2= ABC"}, {"ABC"}, false},
      {"a count of 0 leaves nothing to test", {"checksum1=0", "checksum2="}, {}, false},
      {"a negative count collects nothing", {"checksum1=-5", "line1=A", "checksum2=A"}, {}, false},
      {"only empty lines", {"checksum1=2", "checksum2="}, {"", ""}, false},
  };
  for (const DocumentCase& c : cases) {
    TypeParam record(this->catalogue);
    record.ParseResponse(Answer<TypeParam>(c.document));
    EXPECT_EQ(record.Lines, c.lines) << c.what;
    // The expected count is worked out from the raw field, trimmed first: " 1 " gives 1. A
    // negative count is stored as it is, so -5 stays in LineCount although no line is collected.
    EXPECT_EQ(record.LineCount, TryStrToInt(Trim(record.Values.Values("checksum1")))) << c.what;
    // The check text is stored exactly as received, with its leading blank and its case, whether
    // or not the test passes.
    EXPECT_EQ(record.Checksum2, record.Values.Values("checksum2")) << c.what;
    EXPECT_EQ(record.ResultCode, c.passes ? 1 : 0) << c.what;
    EXPECT_EQ(record.SourceFlag, c.passes ? 0 : 1) << c.what;
    EXPECT_EQ(record.ResultMessage, c.passes ? "ok" : kChecksumText) << c.what;
  }
}

TYPED_TEST(DocumentRecordTest, LineFeedOnlyTextParsesLikeCrLf) {
  std::string crlf = Answer<TypeParam>({"checksum1=2", "line1=A", "line2=B", "checksum2=B"});
  std::string lf;
  for (char ch : crlf) {
    if (ch != '\r') lf += ch;
  }
  TypeParam with_crlf(this->catalogue), with_lf(this->catalogue);
  with_crlf.ParseResponse(crlf);
  with_lf.ParseResponse(lf);
  EXPECT_EQ(with_lf.Lines, with_crlf.Lines);
  // Two records that had both collected nothing would be equal too, so the number of lines is
  // checked as well.
  EXPECT_EQ(with_lf.Lines.size(), 2u);
  EXPECT_EQ(with_lf.ResultCode, 1);
}

// 1200 lines cover numbers of one to four digits, including the steps from 9 to 10, 99 to 100 and
// 999 to 1000.
TYPED_TEST(DocumentRecordTest, NamesLinesWithEveryNumberOfDigits) {
  constexpr int kCount = 1200;
  std::vector<std::string> document = {"checksum1=" + std::to_string(kCount)};
  // The lines are written from the highest number down, so the record has to find them by name and
  // not by their place in the text.
  for (int n = kCount; n >= 1; --n) document.push_back("line" + std::to_string(n) + "=L" + std::to_string(n));
  document.push_back("checksum2=L" + std::to_string(kCount));
  TypeParam record(this->catalogue);
  record.ParseResponse(Answer<TypeParam>(document));
  ASSERT_EQ(record.Lines.size(), static_cast<size_t>(kCount));
  // Lines counts from 0 and the field names from 1: line1 is Lines[0]. ASSERT_EQ stops at the
  // first wrong line instead of reporting up to 1200 of them.
  for (int n = 1; n <= kCount; ++n) ASSERT_EQ(record.Lines[n - 1], std::string("L").append(std::to_string(n)));
  EXPECT_EQ(record.ResultCode, 1);
}

// The answer is built with Crlf directly, since SuccessAnswer would put resultcode=1 in front. It
// holds the id, date and document that the classes need, so only the result code can be what ends
// the parse. The server's source flag and message are kept, and the document fields stay as in a
// new record.
TYPED_TEST(DocumentRecordTest, FailureCodeEndsTheParseWithTheServersMessage) {
  TypeParam record(this->catalogue);
  record.ParseResponse(
      Crlf({"resultcode=0", "sourceflag=2", "resultmessage=srv", "promotionid=7", "noteid=118",
            "notedate=20080315", "checksum1=1", "line1=A", "checksum2=A"}));
  EXPECT_EQ(record.ResultCode, 0);
  EXPECT_EQ(record.SourceFlag, 2);
  EXPECT_EQ(record.ResultMessage, "srv");
  EXPECT_EQ(record.LineCount, 0);
  EXPECT_TRUE(record.Lines.empty());
  EXPECT_EQ(record.Checksum2, "");
}

// A count that the text cannot hold reads like one that is no integer: the
// record fails and no line beyond the earlier count is built.
TYPED_TEST(DocumentRecordTest, UnusableCountFailsWithoutBuildingItsLines) {
  // "abc", the empty text and "1 2" are no integers. 2147483647 is one, but is far above the
  // number of lines in the answer; it must be refused before lines are built, or the record would
  // try to make two thousand million of them.
  for (const char* count : {"abc", "2147483647", "", "1 2"}) {
    TypeParam record(this->catalogue);
    record.ParseResponse(Answer<TypeParam>({std::string("checksum1=") + count, "line1=A", "checksum2=A"}));
    EXPECT_EQ(record.ResultCode, 0) << count;
    EXPECT_EQ(record.SourceFlag, 1) << count;
    EXPECT_EQ(record.ResultMessage, kParseText) << count;
    // The refused count is not stored, so a new record keeps its 0.
    EXPECT_EQ(record.LineCount, 0) << count;
    EXPECT_TRUE(record.Lines.empty()) << count;
  }
}

// The limit is the number of lines in the whole answer, not the number of line fields. For the
// order confirmation that is 2 result lines plus 3 document lines: a count of 5 is accepted and
// gives "A" and four empty lines, while 6 is refused. The promotion's limit is 6 and the note's 7,
// because of their enabling fields.
TYPED_TEST(DocumentRecordTest, AcceptsACountUpToTheLinesOfTheText) {
  std::vector<std::string> document = {"checksum1=N", "line1=A", "checksum2=A"};
  // "N" only holds the place of the count. Putting a number there changes no line breaks, so the
  // limit measured here holds for both answers below.
  const size_t text_lines = SplitLines(Answer<TypeParam>(document)).size();
  for (size_t count : {text_lines, text_lines + 1}) {
    document[0] = "checksum1=" + std::to_string(count);
    TypeParam record(this->catalogue);
    record.ParseResponse(Answer<TypeParam>(document));
    const bool accepted = count == text_lines;
    EXPECT_EQ(record.ResultCode, accepted ? 1 : 0) << count;
    EXPECT_EQ(record.Lines.size(), accepted ? count : 0u) << count;
  }
}

// Only the order confirmation ends at a bad count; the other two go on and
// collect as many lines as the count they held before.
TYPED_TEST(DocumentRecordTest, SecondParseWithABadCountFollowsTheClassesRule) {
  // The record is used twice on purpose, since the second parse starts from the count of 2 left by
  // the first.
  TypeParam record(this->catalogue);
  record.ParseResponse(Answer<TypeParam>({"checksum1=2", "line1=A", "line2=B", "checksum2=B"}));
  ASSERT_EQ(record.ResultCode, 1);
  // 99 is more than the answer has lines, so it is refused. The check text equals line2, the last
  // line that a count of 2 collects, so a line test that runs has no reason to replace kParseText.
  record.ParseResponse(Answer<TypeParam>({"checksum1=99", "line1=X", "line2=Y", "line3=Z", "checksum2=Y"}));
  EXPECT_EQ(record.LineCount, 2);
  EXPECT_EQ(record.ResultMessage, kParseText);
  const bool goes_on = !std::is_same_v<TypeParam, TOCResult>;
  // With the old count of 2, "Z" is left out. The order confirmation still holds the lines of the
  // first answer.
  const std::vector<std::string> expected = goes_on ? std::vector<std::string>{"X", "Y"}
                                                    : std::vector<std::string>{"A", "B"};
  EXPECT_EQ(record.Lines, expected);
}

// One last line and check text, with the outcome for the order confirmation and the shared outcome
// for promotion and delivery note.
struct ComparedTextCase {
  std::string last_line;
  std::string check_text;
  bool confirmation_passes;  // trailing blanks cut off after the window
  bool others_pass;          // the last 15 characters as received
};

using VerifyChecksumTest = CatalogueTest;

// The last 15 characters are taken first, and only then does the confirmation cut trailing blanks.
// "SUM 000000000012345" with two blanks has 21 characters; the window drops "SUM 00" and leaves
// "0000000012345" and the blanks. The confirmation therefore matches 13 digits, the others those
// digits with both blanks. Cutting first would match all 15 digits, which the second case rules
// out. A tab at the end is cut like a blank.
TEST_F(VerifyChecksumTest, ConfirmationIgnoresTrailingBlanksTheOthersDoNot) {
  const ComparedTextCase cases[] = {
      {"SUM 000000000012345", "000000000012345", true, true},
      {"SUM 000000000012345  ", "000000000012345", false, false},
      {"SUM 000000000012345  ", "0000000012345", true, false},
      {"SUM 000000000012345  ", "0000000012345  ", false, true},
      {"123456789012345", "123456789012345", true, true},
      {"0123456789012345", "123456789012345", true, true},
      {"0123456789012345", "0123456789012345", false, false},
      {"ABC  ", "ABC", true, false},
      {"ABC  ", "ABC  ", false, true},
      {"X" + std::string(15, ' '), "", true, false},
      {"X" + std::string(15, ' '), std::string(15, ' '), false, true},
      {"   ", "", true, false},
      {"   ", "   ", false, true},
      {"A\tB\t", "A\tB", true, false},
  };
  for (const ComparedTextCase& c : cases) {
    TOCResult confirmation(catalogue);
    TPromoResult promotion(catalogue);
    TDNResult note(catalogue);
    const std::vector<std::pair<TDocumentResult*, bool>> records = {
        {&confirmation, c.confirmation_passes}, {&promotion, c.others_pass}, {&note, c.others_pass}};
    for (const auto& [record, passes] : records) {
      // A passing test does not write ResultCode, so it has to start at 1 for a pass to be seen.
      record->ResultCode = 1;
      // The empty last entry must be passed over to reach the line under test. A line of blanks is
      // not empty: if it were passed over too, "first" would be compared and the cases with "   "
      // would fail.
      record->Lines = {"first", c.last_line, ""};
      record->VerifyChecksum(c.check_text);
      EXPECT_EQ(record->Checksum2, c.check_text);
      EXPECT_EQ(record->ResultCode, passes ? 1 : 0) << '"' << c.last_line << "\" vs \"" << c.check_text << '"';
    }
  }
}

// VerifyChecksum can only add a failure. A match leaves code, flag and message alone, while a
// mismatch replaces the flag 2 and the text "earlier" with its own.
TEST_F(VerifyChecksumTest, PassingTestLeavesAnEarlierFailureAlone) {
  TPromoResult record(this->catalogue);
  record.ResultCode = 0;
  record.SourceFlag = 2;
  record.ResultMessage = "earlier";
  record.Lines = {"DONE"};
  record.VerifyChecksum("DONE");
  EXPECT_EQ(record.ResultCode, 0);
  EXPECT_EQ(record.SourceFlag, 2);
  EXPECT_EQ(record.ResultMessage, "earlier");
  record.VerifyChecksum("OTHER");
  EXPECT_EQ(record.SourceFlag, 1);
  EXPECT_EQ(record.ResultMessage, kChecksumText);
}

using PromoResultTest = CatalogueTest;

// The expected id is given both as a number and as text, because the text keeps the form received:
// "$A" is 10 as a number.
struct PromoCase {
  const char* what;
  std::vector<std::string> fields;
  uint8_t code;
  std::string message;
  int32_t id;
  std::string id_text;
  std::vector<std::string> lines;
  std::string checksum2;  // empty when the lines were not tested
};

TEST_F(PromoResultTest, TestsTheLinesOnlyOfAnOfferedPromotion) {
  // The check text is wrong on purpose, so that code 1 shows that the test was left out and
  // kChecksumText that it ran.
  const std::vector<std::string> doc = {"checksum1=1", "line1=P", "checksum2=mismatch"};
  // Takes the fields by value and appends the document to that copy, so doc stays the same for the
  // next case.
  auto with = [&](std::vector<std::string> fields) {
    fields.insert(fields.end(), doc.begin(), doc.end());
    return fields;
  };
  // An id that cannot be read leaves the number 0 and the text empty, yet the lines are still
  // collected. A bad count comes before the id: "promotionid=7" is then not taken over, and a new
  // record has no earlier count to collect lines by.
  const PromoCase cases[] = {
      {"id 0: success without test", with({"promotionid=0"}), 1, "ok", 0, "0", {"P"}, ""},
      {"negative id: no test", with({"promotionid=-3"}), 1, "ok", -3, "-3", {"P"}, ""},
      {"offered: tested", with({"promotionid=7"}), 0, kChecksumText, 7, "7", {"P"}, "mismatch"},
      {"id untrimmed, leading spaces pass", with({"promotionid=  7"}), 0, kChecksumText, 7, "  7", {"P"},
       "mismatch"},
      {"hex id", with({"promotionid=$A"}), 0, kChecksumText, 10, "$A", {"P"}, "mismatch"},
      {"trailing blank fails, lines still collected", with({"promotionid=7 "}), 0, kParseText, 0, "", {"P"},
       ""},
      {"missing id", doc, 0, kParseText, 0, "", {"P"}, ""},
      {"bad count skips the id", {"promotionid=7", "checksum1=x", "line1=P", "checksum2=P"}, 0, kParseText, 0,
       "", {}, ""},
  };
  for (const PromoCase& c : cases) {
    TPromoResult record(this->catalogue);
    record.ParseResponse(SuccessAnswer(c.fields));
    EXPECT_EQ(record.ResultCode, c.code) << c.what;
    EXPECT_EQ(record.ResultMessage, c.message) << c.what;
    EXPECT_EQ(record.PromotionId, c.id) << c.what;
    EXPECT_EQ(record.PromotionIdText, c.id_text) << c.what;
    EXPECT_EQ(record.Lines, c.lines) << c.what;
    // VerifyChecksum stores the check text it is given, so an empty Checksum2 confirms that it was
    // not called.
    EXPECT_EQ(record.Checksum2, c.checksum2) << c.what;
  }
}

using DNResultTest = CatalogueTest;

struct NoteCase {
  const char* what;
  std::vector<std::string> fields;
  uint8_t code;
  std::string message;
  int32_t id;
  std::string date;
  std::string name;
  std::vector<std::string> lines;
};

// The date is judged first, then the count, the id and the lines, whatever the order of the fields
// in the text. Each failure overwrites the message before it: a dashed date alone ends as
// kNoteDateText, with a failing line test as kChecksumText, and with an unreadable id as
// kParseText. A later step that succeeds does not clear an earlier failure.
TEST_F(DNResultTest, LastFailureWrittenWins) {
  const NoteCase cases[] = {
      {"good note", {"notedate=20080315", "noteid=118", "checksum1=1", "line1=N", "checksum2=N"}, 1, "ok", 118,
       "20080315", "118_2008-03-15", {"N"}},
      {"date trimmed", {"notedate= 20080315 ", "noteid=118", "checksum1=1", "line1=N", "checksum2=N"}, 1, "ok",
       118, "20080315", "118_2008-03-15", {"N"}},
      {"dashed date: id, lines and test still run",
       {"notedate=2008-03-15", "noteid=118", "checksum1=1", "line1=N", "checksum2=N"}, 0, kNoteDateText, 118, "",
       "118_", {"N"}},
      {"dashed date and a failing test",
       {"notedate=2008-03-15", "noteid=118", "checksum1=1", "line1=N", "checksum2=X"}, 0, kChecksumText, 118,
       "", "118_", {"N"}},
      {"missing date", {"noteid=118", "checksum1=1", "line1=N", "checksum2=N"}, 0, kNoteDateText, 118, "",
       "118_", {"N"}},
      {"bad date and bad id", {"notedate=x", "noteid=abc", "checksum1=1", "line1=N", "checksum2=X"}, 0,
       kParseText, 0, "", "", {"N"}},
      {"id untrimmed: trailing blank fails", {"notedate=20080315", "noteid=118 ", "checksum1=1", "line1=N"}, 0,
       kParseText, 0, "20080315", "", {"N"}},
      {"id 0: no test", {"notedate=20080315", "noteid=0", "checksum1=1", "line1=N", "checksum2=X"}, 1, "ok", 0,
       "20080315", "0_2008-03-15", {"N"}},
      {"negative id: no test", {"notedate=20080315", "noteid=-5", "checksum1=1", "line1=N"}, 1, "ok", -5,
       "20080315", "-5_2008-03-15", {"N"}},
      {"bad count skips the id", {"notedate=20080315", "noteid=118", "checksum1=x", "line1=N"}, 0, kParseText, 0,
       "20080315", "", {}},
  };
  for (const NoteCase& c : cases) {
    TDNResult record(this->catalogue);
    record.ParseResponse(SuccessAnswer(c.fields));
    EXPECT_EQ(record.ResultCode, c.code) << c.what;
    EXPECT_EQ(record.ResultMessage, c.message) << c.what;
    EXPECT_EQ(record.NoteId, c.id) << c.what;
    EXPECT_EQ(record.NoteDate, c.date) << c.what;
    // A refused date leaves the formatted date empty, so the name ends after the underscore:
    // "118_". Without a readable id no name is built at all.
    EXPECT_EQ(record.NoteName, c.name) << c.what;
    EXPECT_EQ(record.Lines, c.lines) << c.what;
  }
}

// SetNoteDate does not check its text; it cuts it into characters 1 to 4, 5 to 6 and the rest from
// 7. Groups that are too short are filled with blanks, so "2008031" ends in "1 ". The last group
// has no upper limit: "2008031512" ends in "1512".
TEST_F(DNResultTest, SetNoteDateFormatsGroupsAndPadsShortOnesWithSpaces) {
  const struct {
    const char* date;
    const char* formatted;
  } cases[] = {
      {"20080315", "2008-03-15"}, {"2008031", "2008-03-1 "},     {"200803", "2008-03-  "},
      {"2008", "2008-  -  "},     {"20", "20  -  -  "},          {"", "    -  -  "},
      {"2008031512", "2008-03-1512"}, {"$1F", "$1F -  -  "},
  };
  for (const auto& c : cases) {
    TDNResult record(this->catalogue);
    record.SetNoteDate(c.date);
    EXPECT_EQ(record.NoteDate, c.date);
    EXPECT_EQ(record.NoteDateFormatted, c.formatted) << '"' << c.date << '"';
  }
}

TEST_F(DNResultTest, SetNoteIdNamesTheNoteWithTheCurrentDate) {
  TDNResult record(this->catalogue);
  record.SetNoteId(118);
  // No date has been set yet, so nothing follows the underscore.
  EXPECT_EQ(record.NoteName, "118_");
  record.SetNoteDate("20080315");
  // The name is built from the date held at this call, which is why the date is set before the id.
  record.SetNoteId(-7);
  EXPECT_EQ(record.NoteId, -7);
  EXPECT_EQ(record.NoteName, "-7_2008-03-15");
  // The lowest 32-bit number has no positive counterpart in 32 bits, so a conversion that negates
  // the id first would fail here.
  record.SetNoteId(INT32_MIN);
  EXPECT_EQ(record.NoteName, "-2147483648_2008-03-15");
}

}  // namespace
}  // namespace tolva
