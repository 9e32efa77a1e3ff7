/*
 * Runs ProcessRun from start to summary against a scripted HTTP client and real directories below
 * a test root, then compares the log, the posts made and the files left behind. A test places its
 * order files and scripts the replies for each endpoint first, calls ProcessRun, and only then
 * looks at the outcome. Tests that loop over cases name the log file again and reset the client in
 * each pass, so that a pass sees its own entries and posts. Many expectations hold the log line by
 * line, so an entry added to or moved in the run shows up here even when files and posts stay the
 * same.
 */
#include <gtest/gtest.h>

#include "app/tolva_main.h"

#include <cerrno>

#include "net/http_errors.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/form_fixture.h"
#include "tests/test_constants.h"

namespace tolva {
namespace {

using testing::FileNames;
using testing::FormTest;
using testing::kConfirmation;
using testing::kConfirmationFile;
using testing::kNoLetter;
using testing::LoginPomAnd;
using testing::ReadTextFile;
using testing::WriteTextFile;
using Lines = std::vector<std::string>;
using Names = std::set<std::string>;

// The blank line in the middle matters: it gets no field of its own, so "ITEM 200 1" is posted as
// line2 and checksum1 is 3, the number of lines sent. The archived file must still hold the blank
// line.
constexpr char kOrder[] = "ITEM 100 2\r\n\r\nITEM 200 1\r\nTOTAL 3\r\n";
// Carries no message and no number; it answers the posts that confirm a receipt: conf, promoconf
// and dnconf.
constexpr char kAccepted[] = "resultcode=1\r\nsourceflag=0\r\n";

// The helpers build on the settings loaded in SetUp, whose directories are upload/, archive/ and
// download/ below Dir(). GoogleTest makes a new fixture for each test, so state carries over only
// between the passes of a loop within one test.
class ProcessRunTest : public FormTest {
 protected:
  void SetUp() override {
    LoadStandardSettings();
    // Lets the last reply scripted for an endpoint answer further posts to it. ServerOffers
    // scripts ret and conf once each, yet a run that fetches 815 and 816 posts to both twice.
    http->repeat_last = true;
  }
  std::string Upload() const { return Dir() + "upload/"; }
  std::string Archive() const { return Dir() + "archive/"; }
  std::string Download() const { return Dir() + "download/"; }
  void Order(const std::string& name, const std::string& content = kOrder) {
    WriteTextFile(Upload() + name, content);
  }
  // The server accepts uploads as 815, 816, ... and offers the given further numbers.
  void ServerOffers(std::vector<int> further) {
    // Five upload replies, 815 to 819, are used up in turn, one for each order file sent.
    for (int n = 815; n < 820; ++n) http->Reply("up", "resultcode=1\r\nsystemordernumber=" + std::to_string(n));
    for (int n : further) http->Reply("req", "resultcode=1\r\nsystemordernumber=" + std::to_string(n));
    // Number 0 means nothing more is on offer and ends the loop over further confirmations. It has
    // to be scripted after the further numbers; put before them, it would end the section at once.
    http->Reply("req", "resultcode=1\r\nsystemordernumber=0");
    // The same confirmation text answers whatever number is asked for, so 815 and 816 are told
    // apart by file name and not by content.
    http->Reply("ret", kConfirmation);
    http->Reply("conf", kAccepted);
  }
};

// Without a selector or a switch no section applies: StartOT is left out and what remains is the
// blank line and two entries of WriteSummary. "NoErr " ends in a space because the entry has no
// second text.
TEST_F(ProcessRunTest, NoSelectorAndNoSwitchesWritesOnlyTheSummary) {
  form->ProcessRun(kNoLetter, {});
  EXPECT_EQ(LogLines(), (Lines{"", "0 OrdComplete", "NoErr "}));
  EXPECT_TRUE(http->posts.empty());
}

// The plain successful run. The summary says 2 because handled counts the order file and the
// further confirmation alike.
TEST_F(ProcessRunTest, OneOrderFileAndOneFurtherConfirmation) {
  Order("4711_A.txt");
  ServerOffers({816});
  form->ProcessRun('A', {});
  EXPECT_EQ(LogLines(), (Lines{"StartOT A",
                               "",
                               "I:-1-StartProc 4711_A.txt",
                               "I:-1-4711_A.txt SuccUp",
                               "I:-1-4711_A.txt SuccSent",
                               "I:-1-4711_A.txt SuccDown",
                               "I:-1-SON 815",
                               "I:-1-EndProc 4711_A.txt",
                               "",
                               "I:-1-StartProc additional order confirmations",
                               "I:-1-additional order confirmations SuccDown",
                               "I:-1-SON 816",
                               "I:-1-EndProc additional order confirmations",
                               "",
                               "2 OrdComplete",
                               "NoErr "}));
  // The first three posts belong to the order: upload, fetch of 815, receipt. The next three do
  // the same for 816, beginning with the offer, and the last req gets number 0 and ends the
  // section.
  EXPECT_EQ(http->Endpoints(), (Lines{"up", "ret", "conf", "req", "ret", "conf", "req"}));
  EXPECT_EQ(http->posts[0].fields,
            LoginPomAnd({"line1=ITEM 100 2", "line2=ITEM 200 1", "line3=TOTAL 3", "dealerordernumber=4711",
                         "checksum1=3", "checksum2= TOTAL 3"}));
  EXPECT_TRUE(FileNames(Upload()).empty());
  // The time goes between the name and its extension, and the content is moved unchanged, blank
  // line and CRLF included.
  EXPECT_EQ(FileNames(Archive()), Names{"4711_A_2008-03-15_14-05-09.txt"});
  EXPECT_EQ(ReadTextFile(Archive() + "4711_A_2008-03-15_14-05-09.txt"), kOrder);
  EXPECT_EQ(FileNames(Download()), (Names{"815.txt", "816.txt"}));
  EXPECT_EQ(ReadTextFile(Download() + "815.txt"), kConfirmationFile);
}

// The name 2_a.TXT shows that letter and extension match in either case. The server's refusal
// makes RunUploadSection return false, so RunSections returns before the further confirmations and
// the promotions asked for. The sourceflag of 2 appears as -2- in both error entries, while
// entries of the client itself carry -1-.
TEST_F(ProcessRunTest, ARefusedOrderFileStopsTheRunAndIsRenamedInPlace) {
  Order("1_A.txt");
  Order("2_a.TXT");
  Order("3_A.txt");
  // The two upload replies are taken in order, so the test also relies on 1_A.txt being sent
  // before 2_a.TXT.
  http->Reply("up", "resultcode=1\r\nsystemordernumber=815");
  http->Reply("up", "resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked");
  http->Reply("ret", kConfirmation);
  http->Reply("conf", kAccepted);
  form->ProcessRun('A', {.promotions = true});
  EXPECT_EQ(LogLines(), (Lines{"StartOT A",
                               "",
                               "I:-1-StartProc 1_A.txt",
                               "I:-1-1_A.txt SuccUp",
                               "I:-1-1_A.txt SuccSent",
                               "I:-1-1_A.txt SuccDown",
                               "I:-1-SON 815",
                               "I:-1-EndProc 1_A.txt",
                               "",
                               "I:-1-StartProc 2_a.TXT",
                               "E:-2-2_a.TXT ErrUp",
                               "E:-2-ServerMessage dealer blocked",
                               "I:-1-EndProc 2_a.TXT",
                               "",
                               "I:-1-SetAside 1: 2_a_2008-03-15_14-05-09.TXT (KindRefused)",
                               "I:-1-2_a_2008-03-15_14-05-09.TXT DoRefused",
                               "",
                               "1 OrdPending",
                               "ErrOn 2_a.TXT"}));
  // No further confirmation and no promotion is fetched after a failed file.
  EXPECT_EQ(http->Endpoints(), (Lines{"up", "ret", "conf", "up"}));
  // 3_A.txt was not tried and is the one pending order. The refused file has lost its order name
  // and is not counted, though ErrOn still names it as it was when the run took it up.
  EXPECT_EQ(FileNames(Upload()), (Names{"2_a_2008-03-15_14-05-09.TXT", "3_A.txt"}));
}

// The pending count is what is still listed when the run ends: the 65536
// entries the listing adds each time, more than sixteen bits count, and not
// the refused file, which is set aside by then.
TEST_F(ProcessRunTest, ThePendingCountHoldsMoreOrderFilesStillListedThanSixteenBitsCount) {
  // Sorts before the added names 1_A.txt to 65536_A.txt, so the run takes up this real file first,
  // is refused and stops before it would open one that exists only in the listing.
  Order("0_A.txt");
  env.listed_too = [](const std::string&, std::vector<DirEntry>& entries) {
    for (int n = 1; n <= 65536; ++n) entries.push_back({std::to_string(n) + "_A.txt"});
  };
  http->Reply("up", "resultcode=0\r\nsourceflag=2\r\nresultmessage=refused");
  form->ProcessRun('A', {});
  Lines log = LogLines();
  // A sixteen-bit count would wrap 65536 to 0 and report that nothing is waiting.
  EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{"65536 OrdPending", "ErrOn 0_A.txt"}));
  EXPECT_EQ(form->LastRun().pending, 65536);
}

// A refusal by the client itself, seen in the -1- of its error entries. Unlike a refusal by the
// server it does not end the upload section: the further confirmations still run, but the run
// counts as failed and ErrOn names the file.
TEST_F(ProcessRunTest, AnOrderFileWithoutLinesIsRefusedWithoutAPost) {
  Order("4711_A.txt", "\r\n\r\n");
  ServerOffers({});
  form->ProcessRun('A', {});
  // Set aside at once: the orders behind it still go.
  EXPECT_EQ(LogLines(), (Lines{"StartOT A", "", "I:-1-StartProc 4711_A.txt", "E:-1-4711_A.txt ErrUp",
                               "E:-1-ServerMessage ErrNoLines", "I:-1-EndProc 4711_A.txt", "",
                               "I:-1-StartProc additional order confirmations", "I:-1-No additional order confirmations",
                               "I:-1-EndProc additional order confirmations",
                               "I:-1-SetAside 1: 4711_A_2008-03-15_14-05-09.txt (KindRefused)",
                               "I:-1-4711_A_2008-03-15_14-05-09.txt DoRefused", "", "0 OrdPending",
                               "ErrOn 4711_A.txt"}));
  EXPECT_EQ(http->Endpoints(), Lines{"req"});
  EXPECT_EQ(FileNames(Upload()), Names{"4711_A_2008-03-15_14-05-09.txt"});
}

// One file has another letter and the other has text after .txt. Neither is taken up, and neither
// counts as handled or pending.
TEST_F(ProcessRunTest, WithoutMatchingFilesOnlyFurtherConfirmationsRun) {
  Order("4711_B.txt");
  Order("4711_A.txt.old");
  ServerOffers({});
  form->ProcessRun('A', {});
  EXPECT_EQ(LogLines(), (Lines{"StartOT A", "", "I:-1-StartProc additional order confirmations",
                               "I:-1-No additional order confirmations",
                               "I:-1-EndProc additional order confirmations", "", "0 OrdComplete", "NoErr "}));
  EXPECT_EQ(http->Endpoints(), (Lines{"req"}));
}

// A run that could not finish what it sends (archive an accepted order, save
// its confirmation) sends nothing and names the directory; the order file
// still waiting in upload/ is pending.
TEST_F(ProcessRunTest, AnUnusableDirectoryFailsTheRunBeforeAnythingIsSent) {
  // The pending column is checked only for cases that fail. It is 0 when upload/ is missing, as
  // the order file goes with the directory, and 0 without a selector, as no order files are then
  // looked for.
  const struct {
    const char* name;
    std::optional<char> letter;
    RunOptions options;
    const char* missing;  // the directory removed before the run
    bool fails;
    int pending;  // order files of the selector left in upload/
  } cases[] = {
      {"upload directory", 'A', {}, "upload", true, 0},
      {"archive directory", 'A', {}, "archive", true, 1},
      {"download directory", 'A', {}, "download", true, 1},
      {"download only needs no archive", 'A', {.download_only = true}, "archive", false, 0},
      {"download only needs no upload directory", 'A', {.download_only = true}, "upload", false, 0},
      {"download only needs the download directory", kNoLetter, {.download_only = true}, "download", true, 0},
      {"promotions need the download directory", kNoLetter, {.promotions = true}, "download", true, 0},
      {"delivery notes need the download directory", kNoLetter, {.delivery_notes = true}, "download", true, 0},
      {"nothing to do needs nothing", kNoLetter, {}, "download", false, 0},
  };
  for (const auto& c : cases) {
    // Puts back the directory that the pass before removed; the order file is written again for
    // the same reason. Only then is this case's directory taken away.
    for (const char* dir : {"upload", "archive", "download"}) root.Make(dir);
    Order("4711_A.txt");
    std::filesystem::remove_all(Dir() + c.missing);
    // Starts the log over, so that LogLines returns the entries of this case alone.
    form->SetLogFileName("run.log");
    http->Reset();
    ServerOffers({});
    http->Reply("promo", "resultcode=1\r\npromotionid=0\r\nchecksum1=0");
    http->Reply("dn", "resultcode=1\r\nnotedate=20080315\r\nchecksum1=0\r\nnoteid=0");
    form->ProcessRun(c.letter, c.options);
    Lines log = LogLines();
    std::string dir = PathText(Dir() + c.missing + "/");
    if (c.fails) {
      // Guards the step back of five entries below, which would otherwise start before the log.
      // With promotions alone the log is exactly these five lines; with a letter StartOT and its
      // blank line come first, making seven.
      ASSERT_GE(log.size(), 5u) << c.name;
      EXPECT_EQ(Lines(log.end() - 5, log.end()),
                (Lines{"E:-1-ErrDir " + dir, "E:-1-ServerMessage No such file or directory", "",
                       std::to_string(c.pending) + " OrdPending", "ErrOn " + dir}))
          << c.name;
      EXPECT_EQ(form->LastRun().pending, c.pending) << c.name;
      EXPECT_TRUE(http->posts.empty()) << c.name;
      EXPECT_TRUE(form->LastRun().failed) << c.name;
    } else {
      EXPECT_EQ(log.back(), "NoErr ") << c.name;
    }
  }
}

// RunSections sets uploads only when a selector is given and download_only is not, so the letter
// has no effect: StartOT says "download only" and the order file stays where it is.
TEST_F(ProcessRunTest, DownloadOnlyIgnoresTheSelector) {
  Order("4711_A.txt");
  ServerOffers({900});
  form->ProcessRun('A', {.download_only = true});
  EXPECT_EQ(LogLines(), (Lines{"StartOT download only", "", "I:-1-StartProc additional order confirmations",
                               "I:-1-additional order confirmations SuccDown", "I:-1-SON 900",
                               "I:-1-EndProc additional order confirmations", "", "1 OrdComplete",
                               "NoErr "}));
  EXPECT_EQ(FileNames(Upload()), Names{"4711_A.txt"});
}

// Two directories whose names match the order pattern. The plain one is passed over without an
// entry and does not fail the run; the hidden one is treated as an order file that cannot be
// opened.
TEST_F(ProcessRunTest, APlainDirectoryIsSkippedAndCountedAHiddenOneIsTakenUp) {
  root.Make("upload/0_A.txt");
  Order("4711_A.txt");
  ServerOffers({});
  form->ProcessRun('A', {});
  Lines log = LogLines();
  // The entries are read by index below, so a short log must end the test here.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "I:-1-StartProc 4711_A.txt");  // the directory wrote nothing
  EXPECT_EQ(log.back(), "NoErr ");
  EXPECT_EQ(log[log.size() - 2], "2 OrdComplete");  // the skipped directory counts as handled

  // A hidden directory is no order file it could ever read: passed over
  // with the reason, and pending while it stays; the run goes on and fails.
  root.Make("upload/.hidden_A.txt");
  // The second run starts with both directories still in upload/ and 4711_A.txt already archived.
  // Its pending count of 1 is the hidden directory alone; the plain one is not counted.
  form->SetLogFileName("run.log");
  form->ProcessRun('A', {});
  EXPECT_EQ(LogLines(), (Lines{"StartOT A", "", "I:-1-StartProc .hidden_A.txt", "E:-1-.hidden_A.txt ErrUnusable",
                               "E:-1-ServerMessage Cannot open file \"" + PathText(Upload() + ".hidden_A.txt") +
                                   "\". Is a directory",
                               "I:-1-EndProc .hidden_A.txt", "", "I:-1-StartProc additional order confirmations",
                               "I:-1-No additional order confirmations", "I:-1-EndProc additional order confirmations",
                               "", "1 OrdPending", "ErrOn .hidden_A.txt"}));
  EXPECT_EQ(FileNames(Upload()), (Names{"0_A.txt", ".hidden_A.txt"}));
}

TEST_F(ProcessRunTest, AnOrderFileStillBeingWrittenIsLeftUntouchedForTheNextRun) {
  Order("4711_A.txt");
  // The writer must stay open until ProcessRun has returned, since its open file is what makes the
  // run's own attempt to open it fail with EAGAIN. The file is left with information entries only,
  // so the run ends with NoErr and 0 handled.
  auto writer = env.CreateFile(Upload() + "4711_A.txt");
  writer->Append(kOrder);
  ServerOffers({});
  form->ProcessRun('A', {});
  EXPECT_EQ(LogLines(),
            (Lines{"StartOT A", "", "I:-1-StartProc 4711_A.txt", "I:-1-4711_A.txt FileLeft",
                   "I:-1-ServerMessage Cannot open file \"" + PathText(Upload() + "4711_A.txt") +
                       "\". " + SystemErrorText(EAGAIN),
                   "I:-1-EndProc 4711_A.txt", "", "I:-1-StartProc additional order confirmations",
                   "I:-1-No additional order confirmations", "I:-1-EndProc additional order confirmations", "",
                   "0 OrdComplete", "NoErr "}));
  EXPECT_EQ(FileNames(Upload()), Names{"4711_A.txt"});
  for (const auto& post : http->posts) EXPECT_NE(post.Endpoint(), "up");
}

// The exception leaves DownloadConfirmation and RunSections, so EndProc is not written and the
// promotions are not tried. ProcessRun writes the summary and then throws the exception on.
TEST_F(ProcessRunTest, AnUnreachableServerEndsTheRunWithASummaryThatReportsIt) {
  http->Fail("req", "Socket Error # 111\r\nConnection refused");
  EXPECT_THROW(form->ProcessRun(kNoLetter, {.download_only = true, .promotions = true}), Exception);
  // FlattenMessage turns the CR and the LF into one space each, hence the two spaces after 111.
  EXPECT_EQ(LogLines(), (Lines{"StartOT download only", "", "I:-1-StartProc additional order confirmations",
                               "E:-1-ErrAbort Socket Error # 111  Connection refused", "", "0 OrdPending",
                               "ErrOn additional order confirmations"}));
  EXPECT_TRUE(form->LastRun().failed);
  // WriteEscapeSummary sets first_error before it writes ErrAbort. No error entry came earlier in
  // this section, so the text is the message alone and not doubled.
  EXPECT_EQ(form->LastRun().first_error, "Socket Error # 111  Connection refused");
}

// Once the server has an order, the order leaves its name before anything
// else can fail: here the log entry that reports the upload.
TEST_F(ProcessRunTest, AnAcceptedOrderIsArchivedEvenWhenTheLogFailsRightAfter) {
  Order("4711_A.txt");
  ServerOffers({});
  // Counts appends to run.log only. The fault strikes once, at exactly the fourth, so the entries
  // of the summary that follow can be written again.
  int log_appends = 0;
  env.fault = [&](const std::string& call, const std::string& path) {
    // StartOT, blank line, StartProc, then SuccUp: the fourth entry fails.
    if (call == "AppendLog" && path == Dir() + "run.log" && ++log_appends == 4) {
      throw EWriteError("Stream write error");
    }
  };
  EXPECT_THROW(form->ProcessRun('A', {}), EWriteError);
  // SuccUp is the entry that failed, so an empty upload directory proves that the file was moved
  // before that entry was written. The single post shows that the confirmation was not fetched.
  EXPECT_TRUE(FileNames(Upload()).empty());
  EXPECT_EQ(FileNames(Archive()), Names{"4711_A_2008-03-15_14-05-09.txt"});
  EXPECT_EQ(http->Endpoints(), (Lines{"up"}));
}

// A stop (signal or run time limit) that arrives while a post is under way
// lets that post and, for an accepted upload, its archive step finish; no
// further request is made, and the summary reports the stop. The order sent
// is not done (its confirmation is still to fetch), so the summary names it;
// the other waits.
TEST_F(ProcessRunTest, AStopDuringAnUploadEndsTheRunAfterItsArchiveStep) {
  const struct {
    const char* name;
    std::function<void(testing::TestEnv&)> stop;
    std::string reason;
  } cases[] = {
      {"signal", [](testing::TestEnv& e) { e.stop_requested = true; },
       "The run was stopped by a signal before its next request"},
      {"run time limit", [](testing::TestEnv& e) { e.seconds += 3600; },
       "The run was stopped after its time limit of 3600 seconds (RunTimeout) before its next request"},
  };
  for (const auto& c : cases) {
    // Clears what the pass before left: 2_A.txt in upload/ and an archived 1_A whose name would be
    // the same again.
    for (const char* dir : {"upload", "archive", "download"}) {
      std::filesystem::remove_all(Dir() + dir);
      root.Make(dir);
    }
    // The flag set by the signal case would otherwise stop the time limit case before its first
    // upload, and with the wrong reason.
    env.stop_requested = false;
    Order("1_A.txt");
    Order("2_A.txt");
    form->SetLogFileName("run.log");
    http->Reset();
    ServerOffers({});
    // The stop comes while the upload is under way, after the check made before that request, so
    // it takes effect at the next one, the fetch of the confirmation.
    http->during_post = [&](const std::string& endpoint) {
      if (endpoint == "up") c.stop(env);
    };
    EXPECT_THROW(form->ProcessRun('A', {.promotions = true}), ERunStopped) << c.name;
    // The hook refers to this pass's case, so it is taken off before the pass ends.
    http->during_post = nullptr;
    EXPECT_EQ(LogLines(), (Lines{"StartOT A", "", "I:-1-StartProc 1_A.txt", "I:-1-1_A.txt SuccUp",
                                 "I:-1-1_A.txt SuccSent", "I:-1-EndProc 1_A.txt", "", "E:-1-ErrAbort " + c.reason,
                                 "", "1 OrdPending", "ErrOn 1_A.txt"}))
        << c.name;
    EXPECT_EQ(http->Endpoints(), (Lines{"up"})) << c.name;
    EXPECT_EQ(FileNames(Upload()), Names{"2_A.txt"}) << c.name;
    // Both cases expect the same time in the name: advancing seconds moves the run time limit but
    // not the time used for file names.
    EXPECT_EQ(FileNames(Archive()), Names{"1_A_2008-03-15_14-05-09.txt"}) << c.name;
  }
}

// A refused connection means that the order cannot have arrived, so it keeps its name for a later
// run, whereas a refusal by the server sets the file aside. The failure is reported within the
// order path and does not escape ProcessRun. The section stops at the first file, so both orders
// are pending after one post.
TEST_F(ProcessRunTest, AnOrderTheServerNeverReceivedKeepsItsName) {
  Order("1_A.txt");
  Order("2_A.txt");
  http->FailWith("up", std::make_exception_ptr(ESocketError(ECONNREFUSED)));
  form->ProcessRun('A', {});
  EXPECT_EQ(FileNames(Upload()), (Names{"1_A.txt", "2_A.txt"}));
  Lines log = LogLines();
  EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{"2 OrdPending", "ErrOn 1_A.txt"}));
  EXPECT_EQ(http->Endpoints(), (Lines{"up"}));
}

// The server accepted the order, so it is archived; without a usable number
// its confirmation cannot be fetched, and the entry says why.
TEST_F(ProcessRunTest, AnAcceptedUploadWithoutAUsableNumberIsArchivedAndReported) {
  for (const char* number : {"-5", "0"}) {
    // The archived name is the same in both passes, so the directory is emptied to show that this
    // pass put its file there.
    std::filesystem::remove_all(Archive());
    root.Make("archive");
    Order("4711_A.txt");
    form->SetLogFileName("run.log");
    http->Reset();
    http->Reply("up", std::string("resultcode=1\r\nsystemordernumber=") + number);
    form->ProcessRun('A', {});
    // The two blank lines in a row are the one after the order file and the one before the
    // summary: no further section ran between them. Pending is 0 because the order has left
    // upload/, although the run failed.
    EXPECT_EQ(LogLines(), (Lines{"StartOT A", "", "I:-1-StartProc 4711_A.txt", "I:-1-4711_A.txt SuccUp",
                                 "I:-1-4711_A.txt SuccSent", "E:-1-4711_A.txt ErrDown",
                                 std::string("E:-1-ServerMessage ErrNoSON ") + number, "I:-1-EndProc 4711_A.txt",
                                 "", "", "0 OrdPending", "ErrOn 4711_A.txt"}))
        << number;
    EXPECT_EQ(FileNames(Archive()), Names{"4711_A_2008-03-15_14-05-09.txt"}) << number;
    EXPECT_EQ(http->Endpoints(), (Lines{"up"})) << number;
  }
}

// A server that offers the same document again after its receipt was
// confirmed would keep the run going forever; the section fails instead.
TEST_F(ProcessRunTest, ADocumentOfferedAgainAfterItsReceiptEndsItsSection) {
  const struct {
    const char* name;
    RunOptions options;
    std::function<void(testing::FakeHttpClient&)> script;
    Lines section;
    size_t posts;  // the offer, (the fetch,) the confirmation, the offer again
  } cases[] = {
      {"order confirmation", {.download_only = true},
       [](testing::FakeHttpClient& h) {
         // One offer is scripted, and repeat_last gives it again after the receipt. That makes
         // four posts: req, ret, conf, req.
         h.Reply("req", "resultcode=1\r\nsystemordernumber=900");
         h.Reply("ret", kConfirmation);
         h.Reply("conf", kAccepted);
       },
       {"StartOT download only", "", "I:-1-StartProc additional order confirmations",
        "I:-1-additional order confirmations SuccDown", "I:-1-SON 900", "E:-1-ServerMessage ErrRepeat 900",
        "I:-1-EndProc additional order confirmations", "", "0 OrdPending", "ErrOn additional order confirmations"},
       4},
      {"promotion", {.promotions = true},
       [](testing::FakeHttpClient& h) {
         // The offer brings the promotion's lines with it, so no fetch comes between offer and
         // receipt and the count is three: promo, promoconf, promo.
         h.Reply("promo", "resultcode=1\r\npromotionid=7\r\nchecksum1=1\r\nline1=PROMO 7\r\nchecksum2=PROMO 7");
         h.Reply("promoconf", kAccepted);
       },
       {"", "I:-1-StartProc download promotion", "I:-1-SuccPromo ", "I:-1-PromoID 7", "E:-1-ErrPromoDown ",
        "I:-1-PromoID 7", "E:-1-ServerMessage ErrRepeat 7", "I:-1-EndProc download promotion", "", "0 OrdPending",
        "ErrOn download promotion"},
       3},
      {"delivery note", {.delivery_notes = true},
       [](testing::FakeHttpClient& h) {
         // A delivery note is told apart by number and date together: noteid 7 and notedate
         // 20080315 become 7_2008-03-15 in the log and in the ErrRepeat text.
         h.Reply("dn", "resultcode=1\r\nnoteid=7\r\nnotedate=20080315\r\nchecksum1=1\r\nline1=NOTE 7\r\n"
                       "checksum2=NOTE 7");
         h.Reply("dnconf", kAccepted);
       },
       {"", "I:-1-StartProc download delivery note", "I:-1-SuccDN ", "I:-1-DNote 7_2008-03-15",
        "E:-1-ErrDNDown ", "I:-1-DNote 7_2008-03-15", "E:-1-ServerMessage ErrRepeat 7_2008-03-15",
        "I:-1-EndProc download delivery note", "", "0 OrdPending", "ErrOn download delivery note"},
       3},
  };
  for (const auto& c : cases) {
    form->SetLogFileName("run.log");
    http->Reset();
    c.script(*http);
    form->ProcessRun(kNoLetter, c.options);
    EXPECT_EQ(LogLines(), c.section) << c.name;
    EXPECT_EQ(http->posts.size(), c.posts) << c.name;
  }
}

// A failure here ends only its own section, as RunAdditionalConfirmations returns nothing that
// RunSections could stop on; a failed upload does stop the later sections.
TEST_F(ProcessRunTest, AFailedFurtherConfirmationIsReportedAndTheSwitchedSectionsStillRun) {
  http->Reply("req", "resultcode=1\r\nsystemordernumber=900");
  http->Reply("ret", "resultcode=0\r\nsourceflag=2\r\nresultmessage=not ready");
  http->Reply("promo", "resultcode=1\r\npromotionid=0\r\nchecksum1=0");
  form->ProcessRun(kNoLetter, {.download_only = true, .promotions = true});
  // The server's message ends the loop with no document counted, and "No" is not written because a
  // message takes its place. EndItem keeps the first failed item, so ErrOn names the confirmations
  // although the promotions ran after them.
  EXPECT_EQ(LogLines(), (Lines{"StartOT download only", "", "I:-1-StartProc additional order confirmations",
                               "E:-2-ServerMessage not ready", "I:-1-EndProc additional order confirmations",
                               "", "I:-1-StartProc download promotion", "I:-1-NoMorePromotions ",
                               "I:-1-EndProc download promotion", "", "0 OrdPending",
                               "ErrOn additional order confirmations"}));
}

}  // namespace
}  // namespace tolva
