/*
 * Runs the order-confirmation cycle against scripted HTTP answers and checks what each outcome
 * leaves behind: the returned result, the posts made, the files in the download directory, the log
 * and the last order number. The posts come in a fixed order, req for a number, ret for the
 * confirmation and conf for the receipt, so the list of endpoints tells where a cycle stopped.
 * Tests with a table of cases reuse one confirmations object and one download directory, so each
 * pass resets the recorded posts and what else its checks depend on before it scripts its answers.
 */
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "net/http_errors.h"
#include "orders/order_confirmations.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "server/tolva_classes.h"
#include "tests/test_constants.h"
#include "tests/unit_fixture.h"

namespace tolva {
namespace {

using testing::FileContents;
using testing::kConfirmation;
using testing::kConfirmationFile;
using testing::kLoginPom;
using testing::LoginPomAnd;
using testing::ReadTextFile;
using testing::UnitTest;
using testing::WriteTextFile;
using Lines = std::vector<std::string>;
using Contents = std::map<std::string, std::string>;

// Code 1 with a sourceflag present ends the confirming at its first attempt; without the
// sourceflag a second post would follow.
constexpr char kAccepted[] = "resultcode=1\r\nsourceflag=0\r\nresultmessage=received\r\n";

// The fields expected in a post about one order: the login's together with the number, for
// instance systemordernumber=815.
Lines WithNumber(int32_t number) { return LoginPomAnd({"systemordernumber=" + std::to_string(number)}); }

class OrderConfirmationTest : public UnitTest {
 protected:
  void SetUp() override { LoadStandardSettings(); }
  std::string Download() const { return Dir() + "download/"; }

  // Built before SetUp loads the settings, and it holds its own RunContext, so the settings reach
  // it only through what the two contexts share. GoogleTest makes a new fixture for each test, so
  // the last number and the set of confirmed numbers start afresh per test, but not per case of a
  // table.
  OrderConfirmations confirmations{context};
};

TEST_F(OrderConfirmationTest, AskingForANumberFetchesSavesAndConfirmsThatOrder) {
  http->Reply("req", "resultcode=1\r\nsystemordernumber=815");
  http->Reply("ret", kConfirmation);
  http->Reply("conf", kAccepted);
  std::unique_ptr<TCommonResult> result = confirmations.DownloadConfirmation(0);
  // The result of a complete cycle is that of the receipt: code, message and flag are the ones in
  // kAccepted.
  EXPECT_EQ(result->ResultCode, 1);
  EXPECT_EQ(result->ResultMessage, "received");
  EXPECT_EQ(result->SourceFlag, 0);
  EXPECT_EQ(confirmations.LastOrderNumber(), 815);
  EXPECT_EQ(http->Endpoints(), (Lines{"req", "ret", "conf"}));
  // No number is known yet at the first post, so it carries the login alone; the 815 from its
  // answer goes into the two posts after it.
  EXPECT_EQ(http->posts[0].fields, kLoginPom);
  EXPECT_EQ(http->posts[1].fields, WithNumber(815));
  EXPECT_EQ(http->posts[2].fields, WithNumber(815));
  EXPECT_EQ(FileContents(Download()), (Contents{{"815.txt", kConfirmationFile}}));
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(OrderConfirmationTest, WithoutAnOfferedNumberTheCycleHandlesNothing) {
  struct Case {
    const char* name;
    std::string answer;
    Lines log;
  };
  // A refusal's sourceflag shows up in the log prefix: sourceflag=2 gives lines starting with
  // E:-2-. An answer that cannot be parsed is logged with flag 1 and the number 0 instead. Nothing
  // on offer is no error and logs nothing.
  const Case cases[] = {
      {"nothing on offer", "resultcode=1\r\nsystemordernumber=0", {}},
      {"login refused", "resultcode=0\r\nsystemordernumber=0\r\nsourceflag=2\r\nresultmessage=login refused",
       {"E:-2-ErrReq ServerRefused login refused", "E:-2-ServerMessage login refused"}},
      {"refused otherwise", "resultcode=0\r\nsystemordernumber=0\r\nsourceflag=3\r\nresultmessage=closed",
       {"E:-3-ErrReq ServerRefused closed", "E:-3-ServerMessage closed"}},
      // Without a number the refusal cannot be read, whatever the server's flag and message.
      {"refused without a number", "resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked",
       {"E:-1-ErrReq 0", "E:-1-ServerMessage ErrParseResponse"}},
      {"number not an integer", "resultcode=1\r\nsystemordernumber=abc",
       {"E:-1-ErrReq 0", "E:-1-ServerMessage ErrParseResponse"}},
  };
  // A number handled earlier stays the last one.
  confirmations.DownloadConfirmation(-3);
  for (const auto& c : cases) {
    // The log starts anew for each case, since the check below compares its whole content.
    OpenLog("run.log");
    http->Reset();
    http->Reply("req", c.answer);
    std::unique_ptr<TCommonResult> result = confirmations.DownloadConfirmation(0);
    // The caller gets the same blank failure whether nothing was on offer or the server refused;
    // only the log tells these apart.
    EXPECT_EQ(result->ResultCode, 0) << c.name;
    EXPECT_EQ(result->ResultMessage, "") << c.name;
    EXPECT_EQ(result->SourceFlag, 0) << c.name;
    EXPECT_EQ(http->Endpoints(), Lines{"req"}) << c.name;
    EXPECT_EQ(LogLines(), c.log) << c.name;
    EXPECT_EQ(confirmations.LastOrderNumber(), -3) << c.name;
    EXPECT_TRUE(FileContents(Download()).empty()) << c.name;
  }
}

// Only 0 asks the server for a number. A negative one is taken as given and remembered, but the
// cycle ends before its first post.
TEST_F(OrderConfirmationTest, ANegativeNumberBecomesTheLastNumberButNothingIsPosted) {
  std::unique_ptr<TCommonResult> result = confirmations.DownloadConfirmation(-42);
  EXPECT_EQ(result->ResultCode, 0);
  EXPECT_EQ(result->ResultMessage, "");
  EXPECT_EQ(result->SourceFlag, 0);
  EXPECT_EQ(confirmations.LastOrderNumber(), -42);
  EXPECT_TRUE(http->posts.empty());
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(OrderConfirmationTest, AConfirmationThatCannotBeUsedIsNeitherSavedNorConfirmed) {
  struct Case {
    const char* name;
    std::string answer;
    uint8_t flag;
    std::string message;
  };
  // In the first case checksum1=2 agrees with the two lines, but the last line ends in 12345 while
  // checksum2 ends in 12346. Findings of the client itself carry flag 1; a refusal keeps the
  // server's own flag and message, here 4 and "not ready".
  const Case cases[] = {
      {"check text differs",
       "resultcode=1\r\nchecksum1=2\r\nline1=HEAD 4711\r\nline2=SUM 000000000012345\r\n"
       "checksum2=000000000012346",
       1, "ErrChecksum"},
      {"no lines", "resultcode=1\r\nchecksum1=0\r\nchecksum2=", 1, "ErrChecksum"},
      {"refused", "resultcode=0\r\nsourceflag=4\r\nresultmessage=not ready", 4, "not ready"},
      {"unreadable", "<html>", 1, "ErrParseResponse"},
  };
  for (const auto& c : cases) {
    http->Reset();
    http->Reply("ret", c.answer);
    std::unique_ptr<TCommonResult> result = confirmations.DownloadConfirmation(815);
    EXPECT_EQ(result->ResultCode, 0) << c.name;
    EXPECT_EQ(result->SourceFlag, c.flag) << c.name;
    EXPECT_EQ(result->ResultMessage, c.message) << c.name;
    // A number was passed in, so req is skipped, and the missing conf shows that the receipt was
    // not confirmed.
    EXPECT_EQ(http->Endpoints(), Lines{"ret"}) << c.name;
    EXPECT_TRUE(FileContents(Download()).empty()) << c.name;
  }
}

TEST_F(OrderConfirmationTest, AFailedSaveCarriesTheFlattenedMessageWithFlagZero) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"download directory missing", [&] { std::filesystem::remove_all(Download()); },
       "Cannot create file \"" + PathText(Download() + "815.txt") + "\". No such file or directory"},
      {"write refused with a two-line reason",
       [&] {
         // The carriage return and the line feed each become one blank, which is why the expected
         // message has two blanks before "Disk full".
         env.fault = [](const std::string& call, const std::string&) {
           if (call == "CreateFile") throw EFCreateError("Cannot create file\r\nDisk full");
         };
       },
       "Cannot create file  Disk full"},
      {"disk full while writing",
       [&] {
         // Fails only after the file has been created, so this case depends on the partly written
         // file being removed.
         env.fault = [](const std::string& call, const std::string&) {
           if (call == "Append") throw EWriteError("Stream write error");
         };
       },
       "Stream write error"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Download());
    root.Make("download");
    env.fault = nullptr;
    // Must follow the rebuilding of the directory and the reset of the fault, because arrange
    // removes the one or installs the other.
    c.arrange();
    http->Reset();
    http->Reply("ret", kConfirmation);
    std::unique_ptr<TCommonResult> result = confirmations.DownloadConfirmation(815);
    env.fault = nullptr;
    EXPECT_EQ(result->ResultCode, 0) << c.name;
    EXPECT_EQ(result->SourceFlag, 0) << c.name;
    EXPECT_EQ(result->ResultMessage, c.message) << c.name;
    EXPECT_EQ(http->Endpoints(), Lines{"ret"}) << c.name;
    // Not even a partly written temporary file is left.
    EXPECT_TRUE(FileContents(Download()).empty()) << c.name;
    // The number is remembered although its confirmation was never stored, so the last number is
    // no proof of a saved file.
    EXPECT_EQ(confirmations.LastOrderNumber(), 815) << c.name;
  }
}

TEST_F(OrderConfirmationTest, TheReceiptIsConfirmedInAtMostTwoAttempts) {
  struct Answer {
    bool fail;
    std::string text;  // or the failure's message
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    // How many posts to conf are expected, not how many of them succeed.
    size_t posts;
    uint8_t code;
    uint8_t flag;
    std::string message;
  };
  const Answer refused{false, "resultcode=0\r\nsourceflag=3\r\nresultmessage=busy"};
  const Answer unreachable{true, "Socket Error # 111\r\nConnection refused"};
  // When neither attempt succeeds, the server's flag 3 and "busy" give way to flag 1 and
  // ErrConfirm. The second answer replaces the first, so a success without sourceflag followed by
  // a refusal ends as a failure. 256 is not 1, and cut to eight bits it would be 0, so it counts
  // as a refusal.
  const Case cases[] = {
      {"first accepted", {{false, kAccepted}}, 1, 1, 0, "received"},
      {"first refused, second accepted",
       {refused, {false, "resultcode=1\r\nsourceflag=5\r\nresultmessage=second"}}, 2, 1, 5, "second"},
      {"both refused", {refused, refused}, 2, 0, 1, "ErrConfirm"},
      {"first post fails, second accepted", {unreachable, {false, kAccepted}}, 2, 1, 0, "received"},
      {"both posts fail", {unreachable, unreachable}, 2, 0, 1, "ErrConfirm"},
      {"resultcode 256 is a refusal",
       {{false, "resultcode=256\r\nsourceflag=0"}, {false, "resultcode=256\r\nsourceflag=0"}}, 2, 0, 1,
       "ErrConfirm"},
      {"resultcode with blanks around it", {{false, "resultcode= 1 \r\nsourceflag= 0 "}}, 1, 1, 0, ""},
      // Without a sourceflag an attempt counts as failed, yet the code decides success.
      {"success without sourceflag twice",
       {{false, "resultcode=1\r\nresultmessage=one"}, {false, "resultcode=1\r\nresultmessage=two"}}, 2, 1, 0,
       "two"},
      // A missing sourceflag keeps the flag of the attempt before.
      {"refused, then success without sourceflag",
       {refused, {false, "resultcode=1\r\nresultmessage=late"}}, 2, 1, 3, "late"},
      {"success without sourceflag, then refused",
       {{false, "resultcode=1\r\nresultmessage=one"}, refused}, 2, 0, 1, "ErrConfirm"},
      {"refused, then its post fails", {refused, unreachable}, 2, 0, 1, "ErrConfirm"},
  };
  for (const auto& c : cases) {
    http->Reset();
    http->Reply("ret", kConfirmation);
    for (const Answer& a : c.answers) {
      // Queued in the order of the attempts, so a case can mix answers and failed posts.
      if (a.fail) http->Fail("conf", a.text); else http->Reply("conf", a.text);
    }
    // Several cases confirm 815 in turn on the same object. A number passed in by the caller may
    // be repeated; the failure for a confirmed number concerns one that the server offers again.
    std::unique_ptr<TCommonResult> result = confirmations.DownloadConfirmation(815);
    EXPECT_EQ(result->ResultCode, c.code) << c.name;
    EXPECT_EQ(result->SourceFlag, c.flag) << c.name;
    EXPECT_EQ(result->ResultMessage, c.message) << c.name;
    // The second attempt repeats the first unchanged: with posts at 2 the expected value is the
    // same field list twice.
    EXPECT_EQ(http->FieldsPostedTo("conf"), std::vector<Lines>(c.posts, WithNumber(815))) << c.name;
    // The file is written before the receipt is confirmed and stays whatever the answer.
    EXPECT_EQ(FileContents(Download()), (Contents{{"815.txt", kConfirmationFile}})) << c.name;
  }
}

TEST_F(OrderConfirmationTest, TheSavedFileHoldsExactlyTheLinesEachEndedByCrLf) {
  // A missing line is an empty one; blanks and 8-bit characters are kept as received.
  WriteTextFile(Download() + "815.txt", "an older and much longer confirmation of this order\r\n");
  http->Reply("ret",
              "resultcode=1\r\nchecksum1=4\r\nline1=Ma\xDF  \xE4\xF6\xFC\r\nline3=  \r\n"
              "line4=SUM 000000000012345\r\nchecksum2=000000000012345\r\n");
  http->Reply("conf", kAccepted);
  ASSERT_EQ(confirmations.DownloadConfirmation(815)->ResultCode, 1);
  // The older file was longer, so any rest of it would show up behind the last line.
  EXPECT_EQ(FileContents(Download()),
            (Contents{{"815.txt", "Ma\xDF  \xE4\xF6\xFC\r\n\r\n  \r\nSUM 000000000012345\r\n"}}));
}

TEST_F(OrderConfirmationTest, SaveConfirmationWritesTheNumberedFile) {
  std::unique_ptr<TCommonResult> saved = confirmations.SaveConfirmation({"A", "", "B"}, 7);
  EXPECT_EQ(saved->ResultCode, 1);
  EXPECT_EQ(saved->SourceFlag, 0);
  EXPECT_EQ(ReadTextFile(Download() + "7.txt"), "A\r\n\r\nB\r\n");
  // Saving no lines succeeds and writes an empty file. It is the cycle's check that rejects a
  // confirmation without lines, before saving is reached.
  std::unique_ptr<TCommonResult> empty = confirmations.SaveConfirmation({}, 8);
  EXPECT_EQ(empty->ResultCode, 1);
  EXPECT_EQ(FileContents(Download()), (Contents{{"7.txt", "A\r\n\r\nB\r\n"}, {"8.txt", ""}}));
}

// A failed post of the order-number request or of the confirmation request
// fails the cycle as an unreadable answer does: its message on one line,
// flag 1, nothing saved, nothing confirmed.
TEST_F(OrderConfirmationTest, APostThatFailsFailsTheCycle) {
  struct Case {
    const char* name;
    // Keeps the exception's own type, so one table can hold failures of different classes.
    std::exception_ptr failure;
    std::string message;
  };
  const Case cases[] = {
      {"answer above MaxResponseBytes", std::make_exception_ptr(EResponseTooLarge(ResponseTooLargeMessage(100))),
       ResponseTooLargeMessage(100)},
      {"503 of a maintenance page",
       std::make_exception_ptr(EHttpStatusError("HTTP/1.1 503 Service Temporarily Unavailable", 503)),
       "HTTP/1.1 503 Service Temporarily Unavailable"},
      {"502 of a proxy", std::make_exception_ptr(EHttpStatusError("HTTP/1.1 502 Bad Gateway", 502)),
       "HTTP/1.1 502 Bad Gateway"},
      {"answer stalled", std::make_exception_ptr(ETimeoutError(ResponseTimeoutMessage(1), PostStage::kRequestSent)),
       ResponseTimeoutMessage(1)},
      {"connection closed", std::make_exception_ptr(EConnectionClosed()), kConnectionClosedMessage},
  };
  for (const auto& c : cases) {
    // Each case scripts req first and ret after it, so the failure for the earlier endpoint has to
    // be cleared before the next one is set.
    auto only_failing = [&](const char* endpoint) {
      OpenLog("run.log");
      http->Reset();
      http->failures.clear();
      http->FailWith(endpoint, c.failure);
    };
    only_failing("req");
    std::unique_ptr<TCommonResult> offer = confirmations.DownloadConfirmation(0);
    EXPECT_EQ(offer->ResultCode, 0) << c.name;
    // A failed request for a number is told in the log, with flag 1 and number 0, while a failed
    // ret is told in the result and leaves the log empty.
    EXPECT_EQ(LogLines(), (Lines{"E:-1-ErrReq 0", "E:-1-ServerMessage " + c.message})) << c.name;
    EXPECT_EQ(http->Endpoints(), Lines{"req"}) << c.name;

    only_failing("ret");
    std::unique_ptr<TCommonResult> confirmation = confirmations.DownloadConfirmation(815);
    EXPECT_EQ(confirmation->ResultCode, 0) << c.name;
    EXPECT_EQ(confirmation->SourceFlag, 1) << c.name;
    EXPECT_EQ(confirmation->ResultMessage, c.message) << c.name;
    EXPECT_EQ(confirmations.LastOrderNumber(), 815) << c.name;
    EXPECT_EQ(http->Endpoints(), Lines{"ret"}) << c.name;
    EXPECT_TRUE(LogLines().empty()) << c.name;
    EXPECT_TRUE(FileContents(Download()).empty()) << c.name;
  }
  http->failures.clear();
}

// A server that cannot be reached fails every later request alike, and a
// failure that is no post's is the client's own: both leave the run.
TEST_F(OrderConfirmationTest, ARequestThatNeverReachedTheServerLeavesTheCycle) {
  // Only req and ret let such a failure out. At conf a failed post merely uses up one of the two
  // attempts.
  for (const char* endpoint : {"req", "ret"}) {
    for (bool never_sent : {true, false}) {
      http->Reset();
      if (never_sent) {
        http->FailBeforeSending(endpoint, "Socket Error # 111\r\nConnection refused");
      } else {
        http->Fail(endpoint, "no scripted answer");
      }
      // 0 makes req the first post and 815 makes it ret, so the scripted failure meets the first
      // post of the cycle either way.
      EXPECT_THROW(confirmations.DownloadConfirmation(std::string(endpoint) == "req" ? 0 : 815), Exception)
          << endpoint << never_sent;
      EXPECT_EQ(http->Endpoints(), Lines{endpoint}) << endpoint << never_sent;
      EXPECT_TRUE(FileContents(Download()).empty()) << endpoint << never_sent;
    }
  }
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace
}  // namespace tolva
