#include <gtest/gtest.h>

#include "app/tolva_main.h"
#include "tests/form_fixture.h"

namespace tolva {
namespace {

using testing::FileNames;
using testing::FormTest;
using testing::ReadTextFile;
using testing::WriteTextFile;
using Lines = std::vector<std::string>;
using Names = std::set<std::string>;

constexpr char kOrder[] = "ITEM 100 2\r\n\r\nITEM 200 1\r\nTOTAL 3\r\n";
constexpr char kConfirmation[] =
    "resultcode=1\r\nchecksum1=2\r\nline1=HEAD 4711\r\nline2=SUM 000000000012345\r\n"
    "checksum2=000000000012345\r\n";
constexpr char kAccepted[] = "resultcode=1\r\nsourceflag=0\r\n";
const std::string kNoLetter(1, '\0');

class ProcessRunTest : public FormTest {
 protected:
  void SetUp() override {
    LoadStandardSettings();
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
    for (int n = 815; n < 820; ++n) http->Reply("up", "resultcode=1\r\nsystemordernumber=" + std::to_string(n));
    for (int n : further) http->Reply("req", "resultcode=1\r\nsystemordernumber=" + std::to_string(n));
    http->Reply("req", "resultcode=1\r\nsystemordernumber=0");
    http->Reply("ret", kConfirmation);
    http->Reply("conf", kAccepted);
  }
};

TEST_F(ProcessRunTest, NoSelectorAndNoSwitchesWritesOnlyTheSummary) {
  form->ProcessRun(kNoLetter, 0);
  EXPECT_EQ(LogLines(), (Lines{"", "0 OrdComplete", "NoErr "}));
  EXPECT_TRUE(http->posts.empty());
}

TEST_F(ProcessRunTest, OneOrderFileAndOneFurtherConfirmation) {
  Order("4711_A.txt");
  ServerOffers({816});
  form->ProcessRun("A", 0);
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
  EXPECT_EQ(http->Endpoints(), (Lines{"up", "ret", "conf", "req", "ret", "conf", "req"}));
  EXPECT_EQ(http->posts[0].fields,
            (Lines{"username=dealer", "password=secret", "versionnumber=1.0", "expertcode=pom",
                   "line1=ITEM 100 2", "line2=ITEM 200 1", "line3=TOTAL 3", "dealerordernumber=4711",
                   "checksum1=3", "checksum2= TOTAL 3"}));
  EXPECT_TRUE(FileNames(Upload()).empty());
  EXPECT_EQ(FileNames(Archive()), Names{"4711_A_2008-03-15_14-05-09.txt"});
  EXPECT_EQ(ReadTextFile(Archive() + "4711_A_2008-03-15_14-05-09.txt"), kOrder);
  EXPECT_EQ(FileNames(Download()), (Names{"815.txt", "816.txt"}));
  EXPECT_EQ(ReadTextFile(Download() + "815.txt"), "HEAD 4711\r\nSUM 000000000012345\r\n");
}

TEST_F(ProcessRunTest, ARefusedOrderFileStopsTheRunAndIsRenamedInPlace) {
  Order("1_A.txt");
  Order("2_a.TXT");
  Order("3_A.txt");
  http->Reply("up", "resultcode=1\r\nsystemordernumber=815");
  http->Reply("up", "resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked");
  http->Reply("ret", kConfirmation);
  http->Reply("conf", kAccepted);
  form->ProcessRun("A", kFlagPromotions);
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
                               "",
                               "2 OrdPending",
                               "ErrOn 2_a.TXT"}));
  // No further confirmation and no promotion is fetched after a failed file.
  EXPECT_EQ(http->Endpoints(), (Lines{"up", "ret", "conf", "up"}));
  EXPECT_EQ(FileNames(Upload()), (Names{"2_a_2008-03-15_14-05-09.TXT", "3_A.txt"}));
}

TEST_F(ProcessRunTest, AnOrderFileWithoutLinesIsRefusedWithoutAPost) {
  Order("4711_A.txt", "\r\n\r\n");
  form->ProcessRun("A", 0);
  EXPECT_EQ(LogLines(), (Lines{"StartOT A", "", "I:-1-StartProc 4711_A.txt", "E:-1-4711_A.txt ErrUp",
                               "E:-1-ServerMessage ErrNoLines", "I:-1-EndProc 4711_A.txt", "", "",
                               "1 OrdPending", "ErrOn 4711_A.txt"}));
  EXPECT_TRUE(http->posts.empty());
  EXPECT_EQ(FileNames(Upload()), Names{"4711_A_2008-03-15_14-05-09.txt"});
}

TEST_F(ProcessRunTest, WithoutMatchingFilesOrUploadDirectoryOnlyFurtherConfirmationsRun) {
  Order("4711_B.txt");
  Order("4711_A.txt.old");
  for (bool remove_directory : {false, true}) {
    if (remove_directory) std::filesystem::remove_all(Upload());
    form->SetLogFileName("run.log");
    http->posts.clear();
    ServerOffers({});
    form->ProcessRun("A", 0);
    EXPECT_EQ(LogLines(), (Lines{"StartOT A", "", "I:-1-StartProc additional order confirmations",
                                 "I:-1-No additional order confirmations",
                                 "I:-1-EndProc additional order confirmations", "", "0 OrdComplete",
                                 "NoErr "}));
    EXPECT_EQ(http->Endpoints(), (Lines{"req"}));
  }
}

TEST_F(ProcessRunTest, DownloadOnlyIgnoresTheSelector) {
  Order("4711_A.txt");
  ServerOffers({900});
  form->ProcessRun("A", kFlagDownloadOnly);
  EXPECT_EQ(LogLines(), (Lines{"StartOT download only", "", "I:-1-StartProc additional order confirmations",
                               "I:-1-additional order confirmations SuccDown", "I:-1-SON 900",
                               "I:-1-EndProc additional order confirmations", "", "1 OrdComplete",
                               "NoErr "}));
  EXPECT_EQ(FileNames(Upload()), Names{"4711_A.txt"});
}

TEST_F(ProcessRunTest, APlainDirectoryIsSkippedAndCountedAHiddenOneIsTakenUp) {
  root.Make("upload/0_A.txt");
  Order("4711_A.txt");
  ServerOffers({});
  form->ProcessRun("A", 0);
  Lines log = LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "I:-1-StartProc 4711_A.txt");  // the directory wrote nothing
  EXPECT_EQ(log.back(), "NoErr ");
  EXPECT_EQ(log[log.size() - 2], "2 OrdComplete");  // the skipped directory counts as handled

  root.Make("upload/.hidden_A.txt");
  form->SetLogFileName("run.log");
  EXPECT_THROW(form->ProcessRun("A", 0), EFOpenError);
  EXPECT_EQ(LogLines(), (Lines{"StartOT A", "", "I:-1-StartProc .hidden_A.txt", "I:-1-EndProc .hidden_A.txt",
                               "", "", "0 OrdComplete", "NoErr "}));
}

TEST_F(ProcessRunTest, AnOrderFileStillBeingWrittenEndsTheRunWithItsFileUntouched) {
  Order("4711_A.txt");
  auto writer = env.CreateFile(Upload() + "4711_A.txt");
  writer->Append(kOrder);
  EXPECT_THROW(form->ProcessRun("A", 0), EFOpenError);
  EXPECT_EQ(LogLines(), (Lines{"StartOT A", "", "I:-1-StartProc 4711_A.txt", "I:-1-EndProc 4711_A.txt", "",
                               "", "0 OrdComplete", "NoErr "}));
  EXPECT_EQ(FileNames(Upload()), Names{"4711_A.txt"});
  EXPECT_TRUE(http->posts.empty());
}

TEST_F(ProcessRunTest, AnUnreachableServerEndsTheRunAfterTheSummary) {
  http->Fail("req", "Socket Error # 111\r\nConnection refused");
  EXPECT_THROW(form->ProcessRun(kNoLetter, kFlagDownloadOnly | kFlagPromotions), Exception);
  EXPECT_EQ(LogLines(), (Lines{"StartOT download only", "", "I:-1-StartProc additional order confirmations", "",
                               "0 OrdComplete", "NoErr "}));
}

TEST_F(ProcessRunTest, AFailedFurtherConfirmationIsReportedAndTheSwitchedSectionsStillRun) {
  http->Reply("req", "resultcode=1\r\nsystemordernumber=900");
  http->Reply("ret", "resultcode=0\r\nsourceflag=2\r\nresultmessage=not ready");
  http->Reply("promo", "resultcode=1\r\npromotionid=0\r\nchecksum1=0");
  form->ProcessRun(kNoLetter, kFlagDownloadOnly | kFlagPromotions);
  EXPECT_EQ(LogLines(), (Lines{"StartOT download only", "", "I:-1-StartProc additional order confirmations",
                               "E:-2-ServerMessage not ready", "I:-1-EndProc additional order confirmations",
                               "", "I:-1-StartProc download promotion", "I:-1-NoMorePromotions ",
                               "I:-1-EndProc download promotion", "", "0 OrdPending",
                               "ErrOn additional order confirmations"}));
}

}  // namespace
}  // namespace tolva
