// Order runs of the built client against a loopback order server: uploads,
// archiving, confirmations and the summary, compared whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "platform/env.h"
#include "platform/errors.h"
#include "tests/client_run.h"
#include "tests/socket_errors.h"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// An order with an empty line, which takes no line number.
constexpr char kOrder[] = "ITEM 100 2\r\n\r\nITEM 200 1\r\nTOTAL 3\r\n";
// The upload as the server is expected to have received it. checksum1 counts the numbered lines,
// so 3 here. checksum2 is the last eight characters of the last line that is not blank, filled up
// with blanks on the left: "TOTAL 3" has seven characters and gets one blank in front, which must
// stay in this text.
constexpr char kOrderUpload[] =
    "up | line1=ITEM 100 2 | line2=ITEM 200 1 | line3=TOTAL 3 | dealerordernumber=4711 | checksum1=3 | "
    "checksum2= TOTAL 3";

// The length is given because a string built from the bare literal would end at the NUL. 12 bytes
// for the first line, 1 for the NUL and 12 for the second line make 25; a change to the text needs
// a new count.
const std::string kOrderWithNul = std::string("ITEM 100 2\r\n\0ITEM 200 1\r\n", 25);

// The posts of 4711_A.txt accepted as 815, confirmed, and the request for a further number.
const std::vector<std::string> kAcceptedCalls = {kOrderUpload, "ret | systemordernumber=815",
                                                 "conf | systemordernumber=815", "req"};

// The section of further confirmations when the server offers none.
const std::string kNoFurtherConfirmations =
    "I:-1-[]Start of processing: additional order confirmations\n"
    "I:-1-[]Nothing found: additional order confirmations\n"
    "I:-1-[]End of processing: additional order confirmations\n";

// The log of an order uploaded, archived and confirmed.
std::string ProcessedOrderLog(const std::string& shown, int32_t number) {
  // Archiving comes before the confirmation in this log, so an order whose confirmation fails has
  // been archived already. The text ends with an empty line, so that calls for several orders and
  // the section that follows can simply be joined.
  return "I:-1-[]Start of processing: " + shown + "\nI:-1-[]" + shown + " was uploaded successfully.\nI:-1-[]" +
         shown + " was archived.\nI:-1-[]" + shown + " - order confirmation downloaded and confirmed.\n" +
         "I:-1-[]System order number: " + std::to_string(number) + "\nI:-1-[]End of processing: " + shown + "\n\n";
}

// The blank after "No errors." belongs to the expected text here and in the other summaries; an
// editor that strips blanks at line ends would break the comparison. The 2 items are the uploaded
// order 815 and the further confirmation 816.
const std::string kOneOrderAndOneFurther = R"(Transfer started: A

)" + ProcessedOrderLog("4711_A.txt", 815) + R"(I:-1-[]Start of processing: additional order confirmations
I:-1-[]additional order confirmations - order confirmation downloaded and confirmed.
I:-1-[]System order number: 816
I:-1-[]End of processing: additional order confirmations

2 item(s) processed.
No errors. 
)";

// Bytes above 127, "&", "=", "+" and "%" in the order, its name and its
// confirmation; a last line of blanks, sent but passed over for the check text.
constexpr char kEightBitOrder[] = "M\xFC""ller & S\xF6hne = 100% + 2\r\n  \r\n";
// Used twice in its case: as the fields of the answer to "ret" and as the expected content of
// 815.txt. A byte changed on the way from the answer to the saved file therefore shows up as a
// difference.
const std::vector<std::string> kEightBitConfirmation = {"M\xFC""ller & S\xF6hne", "SUMME \xC4\xD6\xDC 0000000815"};

// Order files named in scripts beyond the ANSI code page ("\u0141\u00F3d\u017A",
// "\u03A9mega"): taken like any other. On Windows the log and the posted
// dealer order number show the names in code page 1252, "?" for what it lacks.
const std::string kPolishName = "\xC5\x81\xC3\xB3" "d\xC5\xBA_A.txt";
// The "m" ends the escape \xA9, so this literal needs no split. In kPolishName a "d" follows \xB3
// and would be read as a further hex digit.
const std::string kGreekName = "\xCE\xA9mega_A.txt";
#ifdef _WIN32
// One "?" stands for each character that is lacking, not for each UTF-8 byte: the two bytes C5 81
// become a single "?", while C3 B3 becomes F3, the one byte code page 1252 has for it. The literal
// is split because "d" is a hex digit.
const std::string kPolishShown = "?\xF3" "d?_A.txt", kGreekShown = "?mega_A.txt";
#else
// These copy the strings above when the program starts. Objects of one source file are initialized
// in the order of their definitions, so kPolishName and kGreekName have to stay above this line.
const std::string kPolishShown = kPolishName, kGreekShown = kGreekName;
#endif

// An order file as NoArchiveCopyReplacesAnother writes it into upload/ before a run.
struct OrderFile {
  std::string name;
  // Expected again byte for byte in the archive, line ends included.
  std::string content;
};

// The expected content of download/<number>.txt when the server answers with its usual document
// for that number.
std::string Confirmation(int32_t number) { return SavedDocument(ConfirmationLines(number)); }

// Orders with LF alone, CR alone, or CR LF ending their lines.
std::string Order(int n, const std::string& eol = "\n") {
  // The number appears in both lines, so orders with different n differ in content and can be told
  // apart in the archive whatever their file names are. Order(1) is "ITEM 1 1\nTOTAL 0001\n".
  return "ITEM " + std::to_string(n) + " 1" + eol + "TOTAL 000" + std::to_string(n) + eol;
}
// The upload expected for Order(n) in a file named <n>_A.txt. It fits numbers of four digits only:
// for 1001 the last eight characters of "TOTAL 0001001" are " 0001001", as built here. For
// Order(1) they are "TAL 0001", which is why the case with names of every script spells out its
// calls.
std::string OrderUpload(int n) {
  return "up | line1=ITEM " + std::to_string(n) + " 1 | line2=TOTAL 000" + std::to_string(n) +
         " | dealerordernumber=" + std::to_string(n) + " | checksum1=2 | checksum2= 000" + std::to_string(n);
}

// The log of a run that finds dir unusable before it sends anything, with
// pending order files left waiting in upload/.
std::string UnusableDirectoryLog(const std::string& start, const std::string& dir, int pending) {
  // No line about the start of an order's processing appears, since the directories are checked
  // before the first file is touched. pending is 1 where one order file waits in upload/, and 0
  // where upload/ itself is missing and holds nothing to count.
  return "Transfer started: " + start + "\n\nE:-1-[]Directory cannot be used, nothing was sent: <dir>" + dir +
         "/\nE:-1-[]Message: No such file or directory\n\n" + std::to_string(pending) +
         " order file(s) not processed.\n"
         "Run stopped with an error at: <dir>" + dir + "/\n";
}

// Each case sets up the files and the server's script, then states the whole log, the calls in
// their order and what the directories hold afterwards. An order refused by the server ends the
// run with no further request. One that the client itself refuses, for a NUL byte or for having no
// lines, still lets the run ask for further confirmations, and so does a directory that is passed
// over.
TEST(OrderRunTest, OrderFilesGoThroughUpToTheFirstThatFails) {
  // The local system's writer of an order file, open while the client runs.
  // (A stream of the C++ library, as a business system writes: on Windows it
  // shares no deletion, so the case's directory is left, not waited for.)
  auto writer = std::make_shared<std::ofstream>();
  // Designated initializers have to follow the order in which RunCase declares its members. System
  // order numbers start at 815 and rise with each accepted upload. Files are sent in the order of
  // their names, not in the order listed: the Polish name starts with byte C5, the Greek one with
  // CE, so the Polish order becomes 815 although it is listed second.
  const RunCase cases[] = {
      {.name = "one order file and one further confirmation",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .script = [](ScriptedOrderServer& s) { s.OfferConfirmations({816}); },
       .log = kOneOrderAndOneFurther,
       .calls = {kOrderUpload, "ret | systemordernumber=815", "conf | systemordernumber=815", "req",
                 "ret | systemordernumber=816", "conf | systemordernumber=816", "req"},
       .upload = {},
       .archive = {{"4711_A_<stamp>.txt", kOrder}},
       .download = {{"815.txt", Confirmation(815)}, {"816.txt", Confirmation(816)}}},

      {.name = "a server that keeps its connections open",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .script =
           [](ScriptedOrderServer& s) {
             // The log, calls and files expected are those of the case before: whether connections
             // stay open must make no difference to what the client does.
             s.KeepConnectionsOpen();
             // One offer leads to two "req" calls: the first obtains 816, and the second, after
             // 816 is confirmed, finds nothing more and ends the section.
             s.OfferConfirmations({816});
           },
       .log = kOneOrderAndOneFurther,
       .calls = {kOrderUpload, "ret | systemordernumber=815", "conf | systemordernumber=815", "req",
                 "ret | systemordernumber=816", "conf | systemordernumber=816", "req"},
       .upload = {},
       .archive = {{"4711_A_<stamp>.txt", kOrder}},
       .download = {{"815.txt", Confirmation(815)}, {"816.txt", Confirmation(816)}}},

      {.name = "8-bit text and the form's own characters pass unchanged both ways",
       .args = {"A"},
       .orders = {{"K&M=1 4711_A.txt", kEightBitOrder}},
       .script =
           [](ScriptedOrderServer& s) {
             // Replaces the answer to the first "ret" call. In this case's upload the line of two
             // blanks is sent and counted, so checksum1 is 2, but checksum2 comes from the line
             // before it: "100% + 2", exactly eight characters.
             s.Answer("ret", 1, Reply::Text("resultcode=1\r\n" + DocumentFields(kEightBitConfirmation)));
           },
       .log = R"(Transfer started: A

I:-1-[]Start of processing: K&M=1 4711_A.txt
I:-1-[]K&M=1 4711_A.txt was uploaded successfully.
I:-1-[]K&M=1 4711_A.txt was archived.
I:-1-[]K&M=1 4711_A.txt - order confirmation downloaded and confirmed.
I:-1-[]System order number: 815
I:-1-[]End of processing: K&M=1 4711_A.txt

)" + kNoFurtherConfirmations + R"(
1 item(s) processed.
No errors. 
)",
       .calls = {"up | line1=M\xFC""ller & S\xF6hne = 100% + 2 | line2=   | dealerordernumber=K&M=1 4711 | checksum1=2 | "
                 "checksum2=100% + 2",
                 "ret | systemordernumber=815", "conf | systemordernumber=815", "req"},
       .archive = {{"K&M=1 4711_A_<stamp>.txt", kEightBitOrder}},
       .download = {{"815.txt", SavedDocument(kEightBitConfirmation)}}},

      {.name = "names of every script",
       .args = {"A"},
       .orders = {{kGreekName, Order(2)}, {kPolishName, Order(1)}},
       .log = "Transfer started: A\n\n" + ProcessedOrderLog(kPolishShown, 815) + ProcessedOrderLog(kGreekShown, 816) +
              kNoFurtherConfirmations + "\n"
              "2 item(s) processed.\nNo errors. \n",
       .calls = {"up | line1=ITEM 1 1 | line2=TOTAL 0001 | dealerordernumber=" +
                     kPolishShown.substr(0, kPolishShown.size() - 6) + " | checksum1=2 | checksum2=TAL 0001",
                 "ret | systemordernumber=815", "conf | systemordernumber=815",
                 "up | line1=ITEM 2 1 | line2=TOTAL 0002 | dealerordernumber=" +
                     kGreekShown.substr(0, kGreekShown.size() - 6) + " | checksum1=2 | checksum2=TAL 0002",
                 "ret | systemordernumber=816", "conf | systemordernumber=816", "req"},
       .archive = {{kPolishName.substr(0, kPolishName.size() - 4) + "_<stamp>.txt", Order(1)},
                   {kGreekName.substr(0, kGreekName.size() - 4) + "_<stamp>.txt", Order(2)}},
       .download = {{"815.txt", Confirmation(815)}, {"816.txt", Confirmation(816)}}},

      {.name = "three order files, the second refused; nothing after it runs",
       .args = {"A", "-PROMO", "-DN"},
       .orders = {{"1001_A.txt", Order(1001, "\r")}, {"1002_A.txt", Order(1002)}, {"1003_a.TXT", Order(1003)}},
       .script =
           [](ScriptedOrderServer& s) {
             // Calls are counted from 1 for each kind, so order 1001 gets the usual answer and
             // 1002 the refusal. The refusal's code 2 comes back in the log as "E:-2-". The one
             // order file not processed is 1003_a.TXT, which still waits under its own name; the
             // refused 1002 is set aside and not counted.
             s.Answer("up", 2, Reply::Text(Refusal("order 1002 is a duplicate", 2)));
             // This offer and the promotion below are bait: the run must end at the refused
             // upload, so neither a "req" nor a "promo" may appear among the calls, even though
             // -PROMO is given.
             s.OfferConfirmations({900});
             s.OfferPromotions({{"7", {"PROMOTION SEVEN 0000000000007"}}});
           },
       .log = R"(Transfer started: A

)" + ProcessedOrderLog("1001_A.txt", 815) + R"(I:-1-[]Start of processing: 1002_A.txt
E:-2-[]1002_A.txt could not be uploaded.
E:-2-[]Message: order 1002 is a duplicate
I:-1-[]End of processing: 1002_A.txt

I:-1-[]Order files set aside in the upload directory, not sent again by the client on its own: 1: 1002_A_<stamp>.txt (refused)
I:-1-[]1002_A_<stamp>.txt was refused and is not sent as it stands. Once corrected, send it with: TolvaClient --resend and this name.

1 order file(s) not processed.
Run stopped with an error at: 1002_A.txt
)",
       .calls = {OrderUpload(1001), "ret | systemordernumber=815", "conf | systemordernumber=815",
                 OrderUpload(1002)},
       .upload = {{"1002_A_<stamp>.txt", Order(1002)}, {"1003_a.TXT", Order(1003)}},
       .archive = {{"1001_A_<stamp>.txt", Order(1001, "\r")}},
       .download = {{"815.txt", Confirmation(815)}}},

      {.name = "an order file of empty lines is not sent",
       .args = {"A"},
       .orders = {{"4711_A.txt", "\r\n\n\r"}},
       .log = R"(Transfer started: A

I:-1-[]Start of processing: 4711_A.txt
E:-1-[]4711_A.txt could not be uploaded.
E:-1-[]Message: The order file contains no lines.
I:-1-[]End of processing: 4711_A.txt

)" + kNoFurtherConfirmations + R"(I:-1-[]Order files set aside in the upload directory, not sent again by the client on its own: 1: 4711_A_<stamp>.txt (refused)
I:-1-[]4711_A_<stamp>.txt was refused and is not sent as it stands. Once corrected, send it with: TolvaClient --resend and this name.

0 order file(s) not processed.
Run stopped with an error at: 4711_A.txt
)",
       .calls = {"req"},
       .upload = {{"4711_A_<stamp>.txt", "\r\n\n\r"}}},

      {.name = "no further confirmation on the server",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .log = R"(Transfer started: A

)" + ProcessedOrderLog("4711_A.txt", 815) + kNoFurtherConfirmations + R"(
1 item(s) processed.
No errors. 
)",
       .calls = kAcceptedCalls,
       .archive = {{"4711_A_<stamp>.txt", kOrder}},
       .download = {{"815.txt", Confirmation(815)}}},

      {.name = "a missing archive directory: nothing is sent, the order keeps its name",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .prepare = RemoveDirectory("archive"),
       .log = UnusableDirectoryLog("A", "archive", 1),
       .calls = {},
       .upload = {{"4711_A.txt", kOrder}}},

      {.name = "a plain directory named like an order file is passed over and counted",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .prepare = [](const ClientInstall& c) { std::filesystem::create_directory(c.Path("upload/0815_A.txt")); },
       .log = R"(Transfer started: A

)" + ProcessedOrderLog("4711_A.txt", 815) + kNoFurtherConfirmations + R"(
2 item(s) processed.
No errors. 
)",
       .calls = kAcceptedCalls,
       .upload = {{"0815_A.txt", kDirectoryEntry}},
       .archive = {{"4711_A_<stamp>.txt", kOrder}},
       .download = {{"815.txt", Confirmation(815)}}},

      {.name = "an order file with a NUL byte is refused before anything is sent",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrderWithNul}},
       .prepare = [](const ClientInstall& c) { WriteTextFile(c.Path("download/815.txt"), "an older confirmation\r\n"); },
       .log = R"(Transfer started: A

I:-1-[]Start of processing: 4711_A.txt
E:-1-[]4711_A.txt could not be uploaded.
E:-1-[]Message: The order file "<dir>upload/4711_A.txt" contains a NUL byte.
I:-1-[]End of processing: 4711_A.txt

)" + kNoFurtherConfirmations + R"(I:-1-[]Order files set aside in the upload directory, not sent again by the client on its own: 1: 4711_A_<stamp>.txt (refused)
I:-1-[]4711_A_<stamp>.txt was refused and is not sent as it stands. Once corrected, send it with: TolvaClient --resend and this name.

0 order file(s) not processed.
Run stopped with an error at: 4711_A.txt
)",
       .calls = {"req"},
       .upload = {{"4711_A_<stamp>.txt", kOrderWithNul}},
       .download = {{"815.txt", "an older confirmation\r\n"}}},

      {.name = "an order file still being written is left for the next run",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .prepare =
           [writer](const ClientInstall& c) {
             // The stream has to stay open while the client runs; the shared pointer held by the
             // test and by this lambda keeps it so until the test ends. Opening empties the file,
             // and the flush puts the order on disk without closing it. Left in the stream's
             // buffer, the text would be missing when upload/ is compared.
             writer->open(c.Path("upload/4711_A.txt"), std::ios::binary | std::ios::trunc);
             *writer << kOrder << std::flush;
           },
       .log = R"(Transfer started: A

I:-1-[]Start of processing: 4711_A.txt
I:-1-[]4711_A.txt is still being written by another program and is left for the next run.
I:-1-[]Message: Cannot open file "<dir>upload/4711_A.txt". )" + SystemErrorText(EAGAIN) + R"(
I:-1-[]End of processing: 4711_A.txt

)" + kNoFurtherConfirmations + R"(
0 item(s) processed.
No errors. 
)",
       .calls = {"req"},
       .upload = {{"4711_A.txt", kOrder}}},

      {.name = "a hidden directory named like an order file is passed over and holds no order back",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .prepare = [](const ClientInstall& c) { std::filesystem::create_directory(c.Path("upload/.0815_A.txt")); },
       .log = R"(Transfer started: A

I:-1-[]Start of processing: .0815_A.txt
E:-1-[].0815_A.txt cannot be an order and is passed over.
E:-1-[]Message: Cannot open file "<dir>upload/.0815_A.txt". Is a directory
I:-1-[]End of processing: .0815_A.txt

)" + ProcessedOrderLog("4711_A.txt", 815) + kNoFurtherConfirmations + R"(
1 order file(s) not processed.
Run stopped with an error at: .0815_A.txt
)",
       .calls = kAcceptedCalls,
       .upload = {{".0815_A.txt", kDirectoryEntry}},
       .archive = {{"4711_A_<stamp>.txt", kOrder}},
       .download = {{"815.txt", Confirmation(815)}}},
  };
  RunAllAndCompare(cases);
}

// Archive names can meet: the same order name archived again within a second,
// or two names with the same text before their first ".txt". Each copy keeps
// a name of its own, whatever the clock says.
TEST(OrderRunTest, NoArchiveCopyReplacesAnother) {
  // Each case gets a server and a client of its own, and its runs share that client, so that
  // archive copies of an earlier run are there when a later one archives.
  struct Case {
    const char* name;
    std::vector<std::vector<OrderFile>> runs;  // the order files of each run, one run after the other
    std::string base;                          // of every archive name
  };
  // The archive name keeps the text before the first ".txt" and adds the stamp. "4711_A.txt" gives
  // the base "4711_A", while "x.txt_A.txt" and "x.txt.old_A.txt" both give "x". The contents
  // Order(1) to Order(4) all differ, so a lost copy can be noticed.
  const Case cases[] = {
      {"the same name in two runs", {{{"4711_A.txt", Order(1)}}, {{"4711_A.txt", Order(2)}}}, "4711_A"},
      {"two names sharing the text before .txt", {{{"x.txt_A.txt", Order(3)}, {"x.txt.old_A.txt", Order(4)}}}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOrderServer server;
    ClientInstall client;
    // The server must exist before this, because its port goes into the client's settings.
    client.WriteSettings(server.port());
    // A multiset, so that the number of copies counts as well: two orders with equal content would
    // have to be archived twice.
    std::multiset<std::string> sent;
    for (const auto& run : c.runs) {
      for (const OrderFile& order : run) {
        // A second run can use the same name again because the first one moved its file out of
        // upload/.
        WriteTextFile(client.Path("upload/" + order.name), order.content);
        sent.insert(order.content);
      }
      // The runs follow each other without a pause, so two of them may well fall within the same
      // second and get the same time in their stamps.
      ProcessExit exit = client.Run({"A"}, 20s);
      EXPECT_EQ(exit.exit_code, 0);
      // The log is searched here with CR LF line ends, whereas the expected logs of the RunCase
      // tables are written with LF alone. The blank after "errors." is part of the line.
      EXPECT_NE(client.Log().find("\r\nNo errors. \r\n"), std::string::npos) << client.Log();
    }
    std::multiset<std::string> archived;
    for (const auto& [name, content] : FileContents(client.Path("archive"))) {
      // Only the form of the name is checked, as its stamp depends on the clock. Which order a
      // copy belongs to is settled by its content below.
      EXPECT_TRUE(IsStampedName(name, c.base)) << name;
      archived.insert(content);
    }
    // Fails when a copy was replaced, when one is missing or appears twice, and when a content was
    // changed on the way.
    EXPECT_EQ(archived, sent);
    // Together with the comparison above this shows that the orders were moved and not merely
    // copied: none stays behind to be sent again.
    EXPECT_EQ(FileContents(client.Path("upload")).size(), 0u);
  }
}

// Whatever keeps the upload from being accepted, the run ends on the order
// file and never archives it. A refused order is renamed in place; one the
// server did not take keeps its name for the next run, and is pending; one
// that may have reached the server is renamed too, and said to be of unknown
// outcome.
TEST(OrderRunTest, AFailedUploadEndsTheRunWithTheReason) {
  // The fate of a case decides four things in the loop below: the line that reports the failure,
  // the note on files set aside, the number of pending files and the name the file has in upload/
  // afterwards.
  enum class Fate { kRefused, kNotTaken, kUnknown };
  struct Case {
    const char* name;
    Reply answer;
    Fate fate;
    // The number in the "E:-" prefix of the message line: the server's own code for a refusal, 3
    // here, and 1 for everything the client finds out itself.
    int code;
    std::string message;
    // True when the client cannot connect at all. The answer is then never used, and no call is
    // expected.
    bool unreachable;
    // Further settings for the client, each line with its own CR LF.
    std::string extra_client;
  };
  // The HTTP status outweighs the body: a 500 leaves the outcome unknown although its body says
  // resultcode=1, while 503 and 429 mean that the order was not taken. An accepting resultcode
  // with an unreadable order number is unknown too. The stall of 4 seconds outlasts the
  // ResponseTimeout of 1 second, so it is the client's limit that ends the wait and not the
  // server's close.
  const Case cases[] = {
      {"refused", Reply::Text(Refusal("dealer account locked", 3)), Fate::kRefused, 3, "dealer account locked", false, ""},
      // An answer that cannot be read, or a 5xx, came after the order went out.
      {"garbage", Reply::Text("<html><body>Service unavailable</body></html>"), Fate::kUnknown, 1,
       "The server's answer cannot be read.", false, ""},
      {"systemordernumber=abc", Reply::Text("resultcode=1\r\nsystemordernumber=abc"), Fate::kUnknown, 1,
       "'abc' is not a valid integer value", false, ""},
      {"error status", Reply::Response("HTTP/1.0 500 Internal Server Error", {}, "resultcode=1"), Fate::kUnknown, 1,
       "HTTP/1.0 500 Internal Server Error", false, ""},
      {"a maintenance page", Reply::Response("HTTP/1.1 503 Service Unavailable", {"Retry-After: 120"}, "later"),
       Fate::kNotTaken, 1, "HTTP/1.1 503 Service Unavailable", false, ""},
      {"too many requests", Reply::Response("HTTP/1.1 429 Too Many Requests", {}, ""), Fate::kNotTaken, 1,
       "HTTP/1.1 429 Too Many Requests", false, ""},
      {"unreachable", Reply(), Fate::kNotTaken, 1, testing::RefusedConnectionLine(), true, ""},
      {"closed without an answer", Reply::CloseWithoutAnswer(), Fate::kUnknown, 1, "Connection Closed Gracefully.", false, ""},
      {"stall past the response time limit", Reply::StallThenClose(4s), Fate::kUnknown, 1,
       "Read timed out: the server's answer stalled for the response time limit of 1 second (ResponseTimeout)",
       false, "ResponseTimeout=1\r\n"},
  };
  std::vector<RunCase> runs;
  for (const Case& c : cases) {
    const std::string code = std::to_string(c.code);
    // An unknown outcome must not be reported as a failed upload, since sending the order again
    // could place it twice.
    const std::string failure =
        c.fate == Fate::kUnknown
            ? "E:-1-[]4711_A.txt may have reached the server: no answer came that says whether it took the order. It is set aside; ask the server whether it has the order before sending it again.\n"
            : "E:-" + code + "-[]4711_A.txt could not be uploaded.\n";
    const bool unknown = c.fate == Fate::kUnknown;
    // Empty for an order that kept its name. The expected log then has two empty lines in a row
    // before the summary, one closing the order's section and one opening the summary.
    const std::string set_aside =
        c.fate == Fate::kNotTaken
            ? ""
            : "I:-1-[]Order files set aside in the upload directory, not sent again by the client on its own: 1: "
              "4711_A_<stamp>.txt (" + std::string(unknown ? "unknown outcome" : "refused") + ")\nI:-1-[]4711_A_<stamp>.txt " +
                  (unknown ? "may have reached the server. Ask the server: if it does not hold the order, TolvaClient --resend and this name; if it does, TolvaClient --sent and this name." : "was refused and is not sent as it stands. Once corrected, send it with: TolvaClient --resend and this name.") + "\n";
    // Only an order that kept its name still waits in upload/.
    const std::string pending = c.fate == Fate::kNotTaken ? "1" : "0";
    // The lambda runs only later, in RunAllAndCompare. It may refer to c because that is an
    // element of cases, which outlives the loop; code, failure and the other strings of the loop
    // body are gone by then and must not be used in it. The vector type is spelled out in calls
    // because a bare braced list cannot be an operand of "?:". Despite -PROMO, nothing follows the
    // upload.
    runs.push_back({.name = c.name,
                    .args = {"A", "-PROMO"},
                    .orders = {{"4711_A.txt", kOrder}},
                    .script = [&](ScriptedOrderServer& s) { s.Answer("up", 1, c.answer); },
                    .extra_client = c.extra_client,
                    .unreachable = c.unreachable,
                    .log = "Transfer started: A\n\nI:-1-[]Start of processing: 4711_A.txt\n" + failure +
                           "E:-" + code + "-[]Message: " + c.message + "\n"
                           "I:-1-[]End of processing: 4711_A.txt\n\n" + set_aside + "\n" + pending +
                           " order file(s) not processed.\nRun stopped with an error at: 4711_A.txt\n",
                    .calls = c.unreachable ? std::vector<std::string>{} : std::vector<std::string>{kOrderUpload},
                    .upload = {{c.fate == Fate::kNotTaken ? "4711_A.txt" : "4711_A_<stamp>.txt", kOrder}}});
  }
  RunAllAndCompare(runs);
}

// The confirmation cycle after an accepted upload: the receipt is tried
// twice, and a confirmation that is not completed ends the run after the
// order was archived, so that no order file of it is left pending.
TEST(OrderRunTest, TheConfirmationCycleOfAnUploadedOrder) {
  // Common to every case that reaches the server: the order is archived before its confirmation is
  // requested, so these lines stand whatever happens to the confirmation.
  const std::string head = R"(Transfer started: A

I:-1-[]Start of processing: 4711_A.txt
I:-1-[]4711_A.txt was uploaded successfully.
I:-1-[]4711_A.txt was archived.
)";
  // A receipt that fails once leaves no trace in the log; only the second "conf" among the calls
  // shows the repetition.
  const std::string confirmed = head + R"(I:-1-[]4711_A.txt - order confirmation downloaded and confirmed.
I:-1-[]System order number: 815
I:-1-[]End of processing: 4711_A.txt

)" + kNoFurtherConfirmations + R"(
1 item(s) processed.
No errors. 
)";
  // The log of a run that ends at the confirmation. There is no section of further confirmations
  // and no "req" call after it. The summary counts 0 order files, because the only one is in the
  // archive already, yet it names that file as the place of the error.
  auto failed = [&](int code, const std::string& message) {
    return head + "E:-" + std::to_string(code) + "-[]4711_A.txt - order confirmation could not be downloaded.\n" +
           "E:-" + std::to_string(code) + "-[]Message: " + message + "\n" +
           "I:-1-[]End of processing: 4711_A.txt\n\n\n0 order file(s) not processed.\n"
           "Run stopped with an error at: 4711_A.txt\n";
  };
  // "ret" fetches the confirmation and "conf" sends the receipt for it. The confirmation is saved
  // between the two, so 815.txt exists even when both receipts are refused, but not when "ret"
  // fails.
  const std::string ret = "ret | systemordernumber=815";
  const std::string conf = "conf | systemordernumber=815";
  const RunCase cases[] = {
      {.name = "first receipt refused, second accepted",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .script = [](ScriptedOrderServer& s) { s.Answer("conf", 1, Reply::Text(Refusal("try again", 2))); },
       .log = confirmed,
       .calls = {kOrderUpload, ret, conf, conf, "req"},
       .archive = {{"4711_A_<stamp>.txt", kOrder}},
       .download = {{"815.txt", Confirmation(815)}}},

      {.name = "first receipt not delivered, second accepted",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .script = [](ScriptedOrderServer& s) { s.Answer("conf", 1, Reply::CloseWithoutAnswer()); },
       .log = confirmed,
       .calls = {kOrderUpload, ret, conf, conf, "req"},
       .archive = {{"4711_A_<stamp>.txt", kOrder}},
       .download = {{"815.txt", Confirmation(815)}}},

      {.name = "resultcode 256 is a refusal, twice; the confirmation file stays",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .script =
           [](ScriptedOrderServer& s) {
             // Both tries need the scripted answer; with the first alone, the second would be
             // accepted and the run would succeed. The log shows code 1 and the client's own
             // message, not the 256 and the "ok" of the answer.
             for (int n : {1, 2}) s.Answer("conf", n, Reply::Text("resultcode=256\r\nsourceflag=0\r\nresultmessage=ok"));
           },
       .log = failed(1, "The receipt could not be confirmed."),
       .calls = {kOrderUpload, ret, conf, conf},
       .archive = {{"4711_A_<stamp>.txt", kOrder}},
       .download = {{"815.txt", Confirmation(815)}}},

      {.name = "confirmation refused by the server",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .script = [](ScriptedOrderServer& s) { s.Answer("ret", 1, Reply::Text(Refusal("not yet confirmed", 4))); },
       .log = failed(4, "not yet confirmed"),
       .calls = {kOrderUpload, ret},
       .archive = {{"4711_A_<stamp>.txt", kOrder}}},

      {.name = "confirmation whose check text does not match",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .script =
           [](ScriptedOrderServer& s) {
             // The line count agrees with the single line sent, and only the last digit of the
             // check text differs, 815 against 816. So it is the text comparison that rejects the
             // document. Nothing is saved then, and no receipt is sent.
             s.Answer("ret", 1, Reply::Text("resultcode=1\r\nchecksum1=1\r\nline1=TOTAL 0000000000815\r\n"
                                            "checksum2=TOTAL 0000000000816"));
           },
       .log = failed(1, "The check values of the document do not match."),
       .calls = {kOrderUpload, ret},
       .archive = {{"4711_A_<stamp>.txt", kOrder}}},

      {.name = "a missing download directory: nothing is sent",
       .args = {"A"},
       .orders = {{"4711_A.txt", kOrder}},
       .prepare = RemoveDirectory("download"),
       .log = UnusableDirectoryLog("A", "download", 1),
       .calls = {},
       .upload = {{"4711_A.txt", kOrder}}},
  };
  RunAllAndCompare(cases);
}

// Without order files to upload, the run fetches what the server offers.
TEST(OrderRunTest, FurtherConfirmationsWithoutUploads) {
  const std::string summary_ok = "\n0 item(s) processed.\nNo errors. \n";
  // With -DLONLY the first log line says "download only", even where a selector is given. Each
  // offered number takes a "req", a "ret" and a "conf", and a last "req" finds nothing: two offers
  // make three "req" calls. When the server cannot be reached and no order file is there, the run
  // also ends with exit code 1 and a line on stderr, beside the summary in the log.
  const RunCase cases[] = {
      {.name = "download only with a selector: the order file stays",
       .args = {"A", "-DLONLY"},
       .orders = {{"4711_A.txt", kOrder}},
       .script = [](ScriptedOrderServer& s) { s.OfferConfirmations({816, 817}); },
       .log = R"(Transfer started: download only

I:-1-[]Start of processing: additional order confirmations
I:-1-[]additional order confirmations - order confirmation downloaded and confirmed.
I:-1-[]System order number: 816
I:-1-[]additional order confirmations - order confirmation downloaded and confirmed.
I:-1-[]System order number: 817
I:-1-[]End of processing: additional order confirmations

2 item(s) processed.
No errors. 
)",
       .calls = {"req", "ret | systemordernumber=816", "conf | systemordernumber=816", "req",
                 "ret | systemordernumber=817", "conf | systemordernumber=817", "req"},
       .upload = {{"4711_A.txt", kOrder}},
       .download = {{"816.txt", Confirmation(816)}, {"817.txt", Confirmation(817)}}},

      {.name = "a missing upload directory fails the run and names it",
       .args = {"A"},
       .script = [](ScriptedOrderServer& s) { s.OfferConfirmations({816}); },
       .prepare = RemoveDirectory("upload"),
       .log = UnusableDirectoryLog("A", "upload", 0),
       .calls = {}},

      {.name = "a refused order-number request: nothing on offer, and the run reports the failure",
       .args = {"-DLONLY"},
       .script =
           [](ScriptedOrderServer& s) {
             // The answer carries an order number of 0 besides the refusal. The log has both the
             // error with the server's code 2 and the line that nothing was found, and the summary
             // still reports the run as failed.
             s.Answer("req", 1, Reply::Text(Refusal("maintenance", 2) + "\r\nsystemordernumber=0"));
           },
       .log = R"(Transfer started: download only

I:-1-[]Start of processing: additional order confirmations
E:-2-[]No system order number obtained: the server refused the request: maintenance
E:-2-[]Message: maintenance
I:-1-[]Nothing found: additional order confirmations
I:-1-[]End of processing: additional order confirmations

0 order file(s) not processed.
Run stopped with an error at: additional order confirmations
)",
       .calls = {"req"}},

      {.name = "a refused further confirmation fails the run, the optional sections still run",
       .args = {"-DLONLY", "-PROMO"},
       .script =
           [](ScriptedOrderServer& s) {
             s.OfferConfirmations({816});
             // The number 816 is obtained, but its confirmation is refused, so neither a receipt
             // nor a second "req" follows. Unlike a failed upload, this does not end the run at
             // once: the promotion section still runs, and the summary names the confirmations as
             // the place of the error.
             s.Answer("ret", 1, Reply::Text(Refusal("archived on the server", 2)));
           },
       .log = R"(Transfer started: download only

I:-1-[]Start of processing: additional order confirmations
E:-2-[]Message: archived on the server
I:-1-[]End of processing: additional order confirmations

I:-1-[]Start of processing: download promotion
I:-1-[]No further promotions. 
I:-1-[]End of processing: download promotion

0 order file(s) not processed.
Run stopped with an error at: additional order confirmations
)",
       .calls = {"req", "ret | systemordernumber=816", "promo"}},

      {.name = "server unreachable with no order file: the summary reports the failure",
       .args = {"A", "-PROMO"},
       .unreachable = true,
       .log = "Transfer started: A\n\nI:-1-[]Start of processing: additional order confirmations\n"
              "E:-1-[]Run aborted: " + testing::RefusedConnectionLine() + "\n\n0 order file(s) not processed.\n"
              "Run stopped with an error at: additional order confirmations\n",
       .calls = {},
       .exit_code = 1,
       .stderr_text = "Application Error: ESocketError: " + testing::RefusedConnectionLine() + "\n"},
  };
  RunAllAndCompare(cases);
}

}  // namespace
}  // namespace tolva::testing
