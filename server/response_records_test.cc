// The head that every record parses, and the two records of the order number.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "server/tolva_classes.h"
#include "server/tolva_order_classes.h"
#include "server/transport_text.h"
#include "tests/record_catalogue.h"

namespace tolva {
namespace {

using ResponseHeadTest = CatalogueTest;

// One response text and the head fields a parse must leave behind. text is a std::string because
// one case carries a NUL byte, where a const char* would already end; what names the case when a
// check fails.
struct HeadCase {
  const char* what;
  std::string text;
  uint8_t code;
  uint8_t flag;
  std::string message;
};

// The expected values follow the order of ParseHead: resultcode, then sourceflag for code 0 only,
// then resultmessage. A conversion that fails on the way ends in FailWith, so code 0, flag 1 and
// the catalogue text replace what the server sent. Only the low byte counts: 256 & 0xFF is 0, a
// failure that needs its source flag, while 258 gives flag 2. The hex code $1F is 1 * 16 + 15 =
// 31.
TEST_F(ResponseHeadTest, ReadsCodeFlagAndMessage) {
  const HeadCase cases[] = {
      {"blanks around the digit", "resultcode= 1 \r\nresultmessage=ok", 1, 0, "ok"},
      {"tab and blank around the digit", "resultcode=\t1 \r\nresultmessage=ok", 1, 0, "ok"},
      {"256 keeps its low byte: a failure", "resultcode=256\r\nsourceflag=2\r\nresultmessage=m", 0, 2, "m"},
      {"257 is 1", "resultcode=257\r\nresultmessage=m", 1, 0, "m"},
      {"-1 is 255", "resultcode=-1\r\nresultmessage=m", 255, 0, "m"},
      {"hex code", "resultcode=$1F", 31, 0, ""},
      {"upper-case names are found", "RESULTCODE=0\r\nSourceFlag=3\r\nResultMessage=x", 0, 3, "x"},
      {"blank before = belongs to the name", "resultcode =0\r\nsourceflag=2\r\nresultmessage=x", 0, 1,
       kParseText},
      {"first resultcode counts", "resultcode=1\r\nresultcode=0\r\nresultmessage=first", 1, 0, "first"},
      {"first resultcode counts, failing", "resultcode=0\r\nresultcode=1\r\nsourceflag=2\r\nresultmessage=srv",
       0, 2, "srv"},
      {"failure with its source flag", "resultcode=0\r\nresultmessage=server says\r\nsourceflag=2", 0, 2,
       "server says"},
      {"failure without sourceflag drops the server's message", "resultcode=0\r\nresultmessage=server says",
       0, 1, kParseText},
      {"failure with a bad sourceflag", "resultcode=0\r\nsourceflag=2 x\r\nresultmessage=srv", 0, 1,
       kParseText},
      {"source flag trimmed, low byte", "resultcode=0\r\nsourceflag= 258 \r\nresultmessage=m", 0, 2, "m"},
      {"sourceflag is not read on success", "resultcode=1\r\nsourceflag=abc\r\nresultmessage=m", 1, 0, "m"},
      {"empty text", "", 0, 1, kParseText},
      {"code not an integer", "resultcode=abc\r\nresultmessage=m", 0, 1, kParseText},
      {"LF-only breaks", "resultcode=1\nresultmessage=lf only\n", 1, 0, "lf only"},
      {"CR-only breaks", "resultcode=1\rresultmessage=cr only\r", 1, 0, "cr only"},
      {"message untrimmed, = inside", "resultcode=1\r\nresultmessage= a = b ", 1, 0, " a = b "},
      {"NUL ends the text", std::string("resultcode=1") + '\0' + "\r\nresultmessage=after", 1, 0, ""},
  };
  for (const HeadCase& c : cases) {
    // A fresh record for each case, since a reused one would carry the SourceFlag of an earlier
    // failure into the next success.
    TCommonResult record(this->catalogue);
    record.ParseResponse(c.text);
    EXPECT_EQ(record.ResultCode, c.code) << c.what;
    EXPECT_EQ(record.SourceFlag, c.flag) << c.what;
    EXPECT_EQ(record.ResultMessage, c.message) << c.what;
  }
}

// The first answer fails with flag 2, the second succeeds. Code and message are written by both
// parses, the flag only by the first.
TEST_F(ResponseHeadTest, SecondParseReplacesValuesAndKeepsFlagOnSuccess) {
  TCommonResult record(this->catalogue);
  record.ParseResponse("resultcode=0\r\nsourceflag=2\r\nresultmessage=first\r\nextra=1");
  record.ParseResponse("resultcode=1\r\nresultmessage=second");
  EXPECT_EQ(record.ResultCode, 1);
  EXPECT_EQ(record.SourceFlag, 2);  // a success does not reach the flag
  EXPECT_EQ(record.ResultMessage, "second");
  EXPECT_EQ(record.Values.Values("extra"), "");
  // The four lines of the first answer are gone, not merged with the two of the second.
  EXPECT_EQ(record.Values.Count(), 2u);
}

TEST_F(ResponseHeadTest, MissingCatalogueKeyGivesTheNotFoundText) {
  // The record keeps a pointer to its catalogue, so this one is declared first and outlives it. It
  // lacks ErrParseResponse, the key that the failed conversion of "x" asks for.
  TTolvaMessages other("[DE]\nOther=x\n");
  TCommonResult record(other);
  record.ParseResponse("resultcode=x");
  EXPECT_EQ(record.ResultMessage, kMessageNotFound);
}

using UpResultTest = CatalogueTest;

// Shared by the tests of both order number records. An expected number of 0 can also mean that the
// field kept its initial value.
struct NumberCase {
  const char* what;
  std::string text;
  uint8_t code;
  uint8_t flag;
  std::string message;
  int32_t number;
};

// The number is read once ParseHead returns true, which it also does for a failure code with a
// valid source flag, hence 12 beside code 0. With resultcode=x the head returns false first, so
// "abc" is never converted and nothing is raised.
TEST_F(UpResultTest, ReadsTheSystemOrderNumberAfterAnyUsableHead) {
  const NumberCase cases[] = {
      {"success without number", "resultcode=1\r\nresultmessage=ok", 1, 0, "ok", 0},
      {"number trimmed", "resultcode=1\r\nsystemordernumber= 4711 ", 1, 0, "", 4711},
      {"read on a failure code too", "resultcode=0\r\nsourceflag=2\r\nresultmessage=srv\r\nsystemordernumber=12",
       0, 2, "srv", 12},
      {"not read after a failed head", "resultcode=x\r\nsystemordernumber=abc", 0, 1, kParseText, 0},
  };
  for (const NumberCase& c : cases) {
    TUpResult record(this->catalogue);
    ASSERT_NO_THROW(record.ParseResponse(c.text)) << c.what;
    EXPECT_EQ(record.ResultCode, c.code) << c.what;
    EXPECT_EQ(record.SourceFlag, c.flag) << c.what;
    EXPECT_EQ(record.ResultMessage, c.message) << c.what;
    EXPECT_EQ(record.SystemOrderNumber, c.number) << c.what;
  }
}

// The conversion runs after the head is complete and raises before the assignment, so code and
// message stand while SystemOrderNumber stays 0. The error quotes the trimmed text: " 12x " is
// reported as '12x'.
TEST_F(UpResultTest, RaisesTheConversionErrorWithTheHeadFilledIn) {
  const struct {
    const char* value;
    const char* error;
  } cases[] = {
      {"abc", "'abc' is not a valid integer value"},
      {" 12x ", "'12x' is not a valid integer value"},
      {"   ", "'' is not a valid integer value"},  // not empty, so no default
  };
  for (const auto& c : cases) {
    // Declared outside the try block so that its fields can still be checked after the exception.
    TUpResult record(this->catalogue);
    try {
      record.ParseResponse(std::string("resultcode=1\r\nresultmessage=ok\r\nsystemordernumber=") + c.value);
      // Records the failure without leaving the test, so the field checks and the remaining cases
      // still run.
      ADD_FAILURE() << "no error for '" << c.value << "'";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(record.ResultCode, 1);
    EXPECT_EQ(record.ResultMessage, "ok");
    EXPECT_EQ(record.SourceFlag, 0);
    EXPECT_EQ(record.SystemOrderNumber, 0);
  }
}

// After the exception the record still holds code 1, which reads as success. SetLocalFailure must
// overwrite it before anyone judges the outcome; without a third argument it sets flag 1.
TEST_F(UpResultTest, LocalFailureReplacesARaisedParse) {
  TUpResult record(this->catalogue);
  EXPECT_THROW(record.ParseResponse("resultcode=1\r\nsystemordernumber=abc"), EConvertError);
  SetLocalFailure(record, "'abc' is not a valid integer value");
  EXPECT_EQ(record.ResultCode, 0);
  EXPECT_EQ(record.SourceFlag, 1);
  EXPECT_EQ(record.ResultMessage, "'abc' is not a valid integer value");
}

using SONResultTest = CatalogueTest;

// ReadInsideHead converts the number untrimmed and before the source flag. A missing number
// therefore fails the whole head, and the server's flag 2 and "srv" are lost. When only the flag
// is bad, the number is already stored and FailWith does not reset it, so 9 remains.
TEST_F(SONResultTest, ReadsTheNumberInsideTheHead) {
  const NumberCase cases[] = {
      {"success", "resultcode=1\r\nsystemordernumber=815\r\nresultmessage=ok", 1, 0, "ok", 815},
      {"leading spaces pass the conversion", "resultcode=1\r\nsystemordernumber=  815", 1, 0, "", 815},
      {"untrimmed: trailing blank fails", "resultcode=1\r\nsystemordernumber=815 \r\nresultmessage=ok", 0, 1,
       kParseText, 0},
      {"success without number", "resultcode=1\r\nresultmessage=ok", 0, 1, kParseText, 0},
      {"failure without number loses the server's flag and message",
       "resultcode=0\r\nsourceflag=2\r\nresultmessage=srv", 0, 1, kParseText, 0},
      {"failure with number keeps them", "resultcode=0\r\nsourceflag=2\r\nresultmessage=srv\r\nsystemordernumber=0",
       0, 2, "srv", 0},
      {"number read before a bad sourceflag", "resultcode=0\r\nsourceflag=x\r\nsystemordernumber=9", 0, 1,
       kParseText, 9},
  };
  for (const NumberCase& c : cases) {
    TSONResult record(this->catalogue);
    // A bad number raises nothing here, unlike in TUpResult: it comes back as an empty optional
    // and ends as a failed record.
    record.ParseResponse(c.text);
    EXPECT_EQ(record.ResultCode, c.code) << c.what;
    EXPECT_EQ(record.SourceFlag, c.flag) << c.what;
    EXPECT_EQ(record.ResultMessage, c.message) << c.what;
    EXPECT_EQ(record.SystemOrderNumber, c.number) << c.what;
  }
}

}  // namespace
}  // namespace tolva
