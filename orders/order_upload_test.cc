/*
 * Runs OrderUpload against real files in a test directory, with a clock that stands still and an
 * HTTP double that records posts and gives prepared answers. Most tests write an order to upload/,
 * load it in its settled state, then post it or archive it, and compare the result record with the
 * files left in both directories. Loading has to come first, because MoveToArchive compares the
 * file with the loaded bytes. Since the clock does not move on, repeated moves compete for one
 * time-stamped name, which brings out the numbering of further names.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "orders/order_upload.h"
#include "orders/order_settle.h"
#include "platform/errors.h"
#include "server/tolva_order_classes.h"
#include "tests/test_constants.h"
#include "tests/unit_fixture.h"

namespace tolva {
namespace {

using testing::FileNames;
using testing::Lines;
using testing::LoginPomAnd;
using testing::ReadTextFile;
using testing::UnitTest;
using testing::WriteTextFile;
using Names = std::set<std::string>;

class OrderUploadTest : public UnitTest {
 protected:
  void SetUp() override { LoadStandardSettings(); }
  // Ends in a slash, as Archive() does, because names are appended directly; OrderUpload joins
  // upload_dir and move_dir with names in the same way.
  std::string Upload() const { return Dir() + "upload/"; }
  std::string Archive() const { return Dir() + "archive/"; }
  // An order file in upload/, loaded as the run loads it before its upload.
  void Loaded(const std::string& name, const std::string& content) {
    WriteTextFile(Upload() + name, content);
    Load(upload, &env, name);
  }
  // Loads name into unit in the state that one look of env finds it in.
  void Load(OrderUpload& unit, Env* look_env, const std::string& name) {
    // The last argument of Look asks for no waiting, and Require yields the state that
    // LoadSettledFile needs. A hard-linked file would still be refused there.
    unit.LoadSettledFile(name, SettledOrderFiles::Look(look_env, Upload(), {name}, 0).Require(name));
  }
  // Archives name under its own time-stamped name, as an order sent under it.
  std::unique_ptr<TCommonResult> ArchiveAsSent(OrderUpload& unit, const std::string& name) {
    // The free name is chosen just before the move, and true has the move sync its directories
    // itself. Only the record is handed on; a test that needs changed_after_sending calls
    // MoveToArchive directly.
    return unit.MoveToArchive(name, unit.FreeArchiveName(name), true).result;
  }

  // Constructed with the fixture, so before SetUp loads the settings; the tests rely on upload
  // seeing those settings through its context all the same.
  OrderUpload upload{context};
};

TEST_F(OrderUploadTest, DealerOrderNumberIsTheNameBeforeTheFirstExtensionLessTwo) {
  // The number is the name's base less its last two characters: "000123_B.TXT" gives "000123" with
  // its zeros kept. "x.txt.old_A.txt" has the base "x", which is shorter than two and so gives an
  // empty text; "_A.txt" leaves nothing after the cut.
  const std::pair<const char*, const char*> cases[] = {
      {"4711_A.txt", "4711"}, {"000123_B.TXT", "000123"}, {"x.txt.old_A.txt", ""},
      {"A", ""}, {"4711_A", "4711"}, {"_A.txt", ""}
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(upload.GetDealerOrderNumber(name), number) << name;
}

TEST(SetAsideNameTest, TellsTheNamesASetAsideOrderGets) {
  // Accepted names have a one-character selector, a full time stamp and perhaps a further number
  // after "_" or "-", so that names numbered either way are recognised. Refused are a missing
  // selector, a one-digit second, a separator without a number and another extension.
  const std::pair<const char*, bool> cases[] = {
      {"4711_A_2008-03-15_14-05-09.txt", true}, {"4711_a_2008-03-15_14-05-09.TXT", true},
      {"4711_7_2008-03-15_14-05-09_12.txt", true}, {"4711_2_2008-03-15_14-05-09-2.txt", true},
      {"_A_2008-03-15_14-05-09.txt", true},
      {"4711_A.txt", false}, {"4711_A_2008-03-15_14-05-09.tmp", false}, {"4711_A_2008-03-15_14-05-9.txt", false},
      {"4711__2008-03-15_14-05-09.txt", false}, {"4711_A_2008-03-15_14-05-09_.txt", false},
      {"4711_A_2008-03-15-14-05-09.txt", false}, {"A_2008-03-15_14-05-09.txt", false},
  };
  for (const auto& [name, set_aside] : cases) EXPECT_EQ(IsSetAsideName(name), set_aside) << name;
}

TEST_F(OrderUploadTest, TimestampedNamesCarryTheLocalTimeBeforeTheExtension) {
  EXPECT_EQ(upload.GetTimestampedName("4711_A.txt"), "4711_A_2008-03-15_14-05-09.txt");
  // Midnight shows that the hour is padded to two digits, and the upper-case extension shows that
  // its case is kept.
  env.now.tm_hour = 0;
  EXPECT_EQ(upload.GetTimestampedName("4711_A.TXT"), "4711_A_2008-03-15_00-05-09.TXT");
}

// Counts what reaches the disk: syncs of files and directories, files made.
class DiskCountingEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  using EnvWrapper::OpenHeld;
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) override {
    // The wrapper keeps a pointer to file_syncs, so this environment must outlive the files opened
    // through it.
    return std::make_unique<Counted>(EnvWrapper::OpenHeld(path, mode, links), &file_syncs);
  }
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path, FileAccess access) override {
    // Counted before the call, so an attempt that fails counts as well.
    ++files_created;
    return EnvWrapper::CreateNewFile(path, access);
  }
  void SyncDirectory(const std::string& dir) override {
    ++directory_syncs;
    // Thrown after counting and before the real sync. The text is what the tests expect to find in
    // the result record.
    if (unsyncable.contains(dir)) throw EInOutError("Cannot sync directory \"" + dir + "\". Input/output error");
    EnvWrapper::SyncDirectory(dir);
  }
  int file_syncs = 0, directory_syncs = 0, files_created = 0;
  std::set<std::string> unsyncable;  // directories whose sync fails

 private:
  // Passes the calls on to the held file and counts Sync, which is how a test sees whether the
  // order's own bytes were forced to disk.
  struct Counted : HeldFile {
    Counted(std::unique_ptr<HeldFile> held, int* syncs) : held_(std::move(held)), syncs_(syncs) {}
    std::string ReadAll() override { return held_->ReadAll(); }
    bool Leased() override { return held_->Leased(); }
    FileState State() override { return held_->State(); }
    void Sync() override {
      ++*syncs_;
      held_->Sync();
    }
    std::unique_ptr<HeldFile> held_;
    int* syncs_;
  };
};

TEST_F(OrderUploadTest, ArchivingWritesNothingAndSyncsTheOrderOnceAndBothDirectories) {
  DiskCountingEnv counting(&env);
  OrderUpload counted(RunContext{&counting, settings, transport, log});
  WriteTextFile(Upload() + "4711_A.txt", "A 1\r\n");
  Load(counted, &counting, "4711_A.txt");
  counting.files_created = 0;  // the settle look's marker: only the archiving counts
  ASSERT_EQ(ArchiveAsSent(counted, "4711_A.txt")->ResultCode, 1);
  // One sync for the order's content, then one for the directory it left and one for the directory
  // it entered. No file created means that the order was renamed, not copied.
  EXPECT_EQ(counting.file_syncs, 1);
  EXPECT_EQ(counting.directory_syncs, 2);
  EXPECT_EQ(counting.files_created, 0);
  EXPECT_EQ(ReadTextFile(Archive() + "4711_A_2008-03-15_14-05-09.txt"), "A 1\r\n");
}

// The order is archived either way; the record tells of each directory whose
// sync failed, so that it can be reported.
TEST_F(OrderUploadTest, AFailedDirectorySyncLeavesTheOrderArchivedAndIsTold) {
  const std::string cannot = "Cannot sync directory \"";
  // With both directories failing, the two messages are joined by a blank, the archive's first.
  const std::pair<std::set<std::string>, std::string> cases[] = {
      {{}, ""},
      {{Upload()}, cannot + Upload() + "\". Input/output error"},
      {{Archive()}, cannot + Archive() + "\". Input/output error"},
      {{Archive(), Upload()},
       cannot + Archive() + "\". Input/output error " + cannot + Upload() + "\". Input/output error"},
  };
  for (const auto& [unsyncable, message] : cases) {
    DiskCountingEnv counting(&env);
    counting.unsyncable = unsyncable;
    OrderUpload counted(RunContext{&counting, settings, transport, log});
    // A fresh archive frees the time-stamped name again. Otherwise the second round would be
    // archived as "..._2.txt" and the check of the content would read the copy from the round
    // before.
    std::filesystem::remove_all(Archive());
    root.Make("archive");
    WriteTextFile(Upload() + "4711_A.txt", "A 1\r\n");
    Load(counted, &counting, "4711_A.txt");
    std::unique_ptr<TCommonResult> moved = ArchiveAsSent(counted, "4711_A.txt");
    EXPECT_EQ(moved->ResultCode, 1) << message;
    // A record can hold a success and a local failure's message together: MoveToArchive sets
    // ResultCode to 1 after it has noted the sync failure.
    EXPECT_EQ(moved->SourceFlag, message.empty() ? 0 : 1) << message;
    EXPECT_EQ(moved->ResultMessage, message);
    EXPECT_TRUE(FileNames(Upload()).empty()) << message;
    EXPECT_EQ(ReadTextFile(Archive() + "4711_A_2008-03-15_14-05-09.txt"), "A 1\r\n") << message;
  }
}

TEST_F(OrderUploadTest, UploadNumbersTheNonEmptyLinesAndSendsBlankOnes) {
  // Five lines, of which two are empty and skipped without using up a number. The line of three
  // blanks is not empty: it is sent as line2 and counted, so checksum1 is 3. Blanks after the sum
  // stay in line3 but are not part of checksum2.
  Loaded("4711_A.txt", "\r\nA 1\r\n   \r\n\r\nSUM 12345678   \r\n");
  const Lines fields = LoginPomAnd({"line1=A 1", "line2=   ", "line3=SUM 12345678   ", "dealerordernumber=4711",
                                    "checksum1=3", "checksum2=12345678"});
  // What is posted: these fields, encoded in this order.
  EXPECT_EQ(upload.BuildUploadBody(*upload.UpData()), EncodeFormBody(fields));
  http->Reply("up", "resultcode=1");
  ASSERT_EQ(upload.UploadOrder(*upload.UpData())->ResultCode, 1);
  ASSERT_EQ(http->posts.size(), 1u);
  EXPECT_EQ(http->posts[0].fields, fields);
}

// The upload goes out read piece by piece: the bytes of the body built whole,
// whatever the order file holds and wherever a piece ends.
TEST_F(OrderUploadTest, TheStreamedUploadIsTheBodyBuiltWhole) {
  // The literal is split after \xA3 because a hex escape takes in all hex digits that follow, and
  // the "5" would become part of it.
  const std::pair<const char*, std::string> cases[] = {
      {"8-bit bytes", "M\xFC" "ller \xA3" "5\r\n\x80\xFF\r\nSUM 12345678\r\n"},
      {"form characters", "a&b=c+d%20e\r\n100% & more=+\r\nSUM 00000001\r\n"},
      {"empty lines", "\r\n\r\nA 1\r\n\r\n\n\nSUM 00000002\r\n"},
      {"CR-only line ends", "A 1\rB 2\r\rSUM 00000003\r"},
      {"no line end", "SUM 00000004"},
  };
  for (const auto& [name, content] : cases) {
    Loaded("4711_A.txt", content);
    const std::string built = upload.BuildUploadBody(*upload.UpData());
    std::vector<std::string> fields;  // as the first post is read
    // Pieces of one to three bytes end inside percent escapes, which are three bytes long, so the
    // reader must resume in the middle of one; 65536 is more than any of these bodies needs.
    for (const size_t read_size : {1, 2, 3, 65536}) {
      http->Reset();
      http->read_size = read_size;
      http->Reply("up", "resultcode=1");
      EXPECT_EQ(upload.UploadOrder(*upload.UpData())->ResultCode, 1) << name;
      ASSERT_EQ(http->posts.size(), 1u) << name;
      EXPECT_EQ(http->posts[0].body, built) << name << ", pieces of " << read_size;
      // The first read size fills fields, and the later sizes are compared with it.
      if (fields.empty()) fields = http->posts[0].fields;
      EXPECT_EQ(http->posts[0].fields, fields) << name << ", pieces of " << read_size;
      // An upload must be posted for a single delivery, as a repeated one could hand in the same
      // order twice.
      EXPECT_EQ(http->posts[0].delivery, Delivery::kOnce) << name;
    }
  }
}

// One answer to an upload and the record expected from it: code, flag and number stand for
// ResultCode, SourceFlag and SystemOrderNumber.
struct UploadAnswerCase {
  const char* name;
  bool post_fails;
  std::string answer;  // or the failure's message
  uint8_t code;
  uint8_t flag;
  std::string message;
  int32_t number;
};

TEST_F(OrderUploadTest, EveryFailedUploadEndsAsARecordNotAnError) {
  // A refusal keeps the server's own flag and message, while a local failure gets flag 1. In
  // "number not an integer" the answer says resultcode=1, yet the record ends with 0, because the
  // parse failure is caught and replaces it. The CR and LF in a failure's message become two
  // blanks.
  const UploadAnswerCase cases[] = {
      {"accepted", false, "resultcode=1\r\nsystemordernumber=815", 1, 0, "", 815},
      {"accepted without number", false, "resultcode=1", 1, 0, "", 0},
      {"refused", false, "resultcode=0\r\nsourceflag=3\r\nresultmessage=bad sum", 0, 3, "bad sum", 0},
      {"garbage", false, "<html>", 0, 1, "ErrParseResponse", 0},
      {"number not an integer", false, "resultcode=1\r\nsystemordernumber=abc", 0, 1,
       "'abc' is not a valid integer value", 0},
      {"unreachable", true, "Socket Error # 111\r\nConnection refused", 0, 1,
       "Socket Error # 111  Connection refused", 0},
  };
  // Loaded once for all cases: UploadOrder takes the data as const and builds a new body for each
  // post.
  Loaded("4711_A.txt", "A 1\r\n");
  for (const auto& c : cases) {
    if (c.post_fails) http->Fail("up", c.answer); else http->Reply("up", c.answer);
    std::unique_ptr<TUpResult> result = upload.UploadOrder(*upload.UpData());
    EXPECT_EQ(result->ResultCode, c.code) << c.name;
    EXPECT_EQ(result->SourceFlag, c.flag) << c.name;
    EXPECT_EQ(result->ResultMessage, c.message) << c.name;
    EXPECT_EQ(result->SystemOrderNumber, c.number) << c.name;
  }
}

TEST_F(OrderUploadTest, MoveArchivesACompleteCopyThenRemovesTheOrder) {
  Loaded("4711_A.txt", "A 1\r\n");
  auto moved = ArchiveAsSent(upload, "4711_A.txt");
  EXPECT_EQ(moved->ResultCode, 1);
  EXPECT_TRUE(FileNames(Upload()).empty());
  EXPECT_EQ(ReadTextFile(Archive() + "4711_A_2008-03-15_14-05-09.txt"), "A 1\r\n");
}

TEST_F(OrderUploadTest, ASecondMoveInTheSameSecondKeepsBothArchiveCopies) {
  Loaded("4711_A.txt", "first");
  ASSERT_EQ(ArchiveAsSent(upload, "4711_A.txt")->ResultCode, 1);
  Loaded("4711_A.txt", "second");
  ASSERT_EQ(ArchiveAsSent(upload, "4711_A.txt")->ResultCode, 1);
  // FreeArchiveName tries the plain name first and then "_2", so the second order takes a name of
  // its own and the first copy is untouched.
  EXPECT_EQ(FileNames(Archive()), (Names{"4711_A_2008-03-15_14-05-09.txt", "4711_A_2008-03-15_14-05-09_2.txt"}));
  EXPECT_EQ(ReadTextFile(Archive() + "4711_A_2008-03-15_14-05-09.txt"), "first");
  EXPECT_EQ(ReadTextFile(Archive() + "4711_A_2008-03-15_14-05-09_2.txt"), "second");
}

// A failed move leaves the order in place; one whose bytes changed after its
// upload is told so, and the archive holds the bytes that were sent.
TEST_F(OrderUploadTest, AFailedMoveKeepsTheOrderAndReportsTheReason) {
  struct Case {
    const char* name;
    // Runs between loading and archiving, in the place of another program that changes the files
    // after the upload.
    std::function<void()> arrange;
    // Compared with the whole message, not only with its beginning.
    std::string message_start;
    bool changed_after_sending;
  };
  const std::string order = Upload() + "4711_A.txt";
  const std::string archived = "4711_A_2008-03-15_14-05-09.txt";
  const Case cases[] = {
      {"archive directory missing", [&] { std::filesystem::remove_all(Archive()); },
       "Cannot create file \"" + Archive() + archived + "\". No such file or directory", false},
      {"order gone", [&] { std::filesystem::remove(order); },
       "Cannot open file \"" + order + "\". No such file or directory", false},
      {"order rewritten after its upload", [&] { WriteTextFile(order, "A 2\r\n"); },
       "The order file \"" + order + "\" is no longer what was uploaded; it stays in place.", true},
      {"order grown after its upload", [&] { WriteTextFile(order, "A 1\r\nA 2\r\n"); },
       "The order file \"" + order + "\" is no longer what was uploaded; it stays in place.", true},
      {"order replaced by a link to the same text",
       [&] {
         // The text equals what was loaded, so only the link can be the reason for the refusal. It
         // is refused on opening, before any content is compared, which is why
         // changed_after_sending stays false.
         WriteTextFile(Dir() + "elsewhere", "A 1\r\n");
         std::filesystem::remove(order);
         std::filesystem::create_symlink(Dir() + "elsewhere", order);
       },
       "Cannot open file \"" + order + "\". It is a symbolic link.", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Archive());
    root.Make("archive");
    // Most cases leave the order in place, and a link left there would make the next write go to
    // its target. Removing a file that does not exist is no error.
    std::filesystem::remove(order);
    Loaded("4711_A.txt", "A 1\r\n");
    c.arrange();
    OrderUpload::Archived moved = upload.MoveToArchive("4711_A.txt", archived, true);
    EXPECT_EQ(moved.result->ResultCode, 0) << c.name;
    EXPECT_EQ(moved.result->SourceFlag, 1) << c.name;
    EXPECT_EQ(moved.result->ResultMessage, c.message_start) << c.name;
    EXPECT_EQ(moved.changed_after_sending, c.changed_after_sending) << c.name;
    // The first case has removed the archive directory, so there is nothing to list.
    if (std::filesystem::exists(Archive())) {
      EXPECT_EQ(FileNames(Archive()), c.changed_after_sending ? Names{archived} : Names{}) << c.name;
      if (c.changed_after_sending) {
        // The file in upload/ now reads "A 2" or has grown, but the archive gets the bytes kept
        // from loading.
        EXPECT_EQ(ReadTextFile(Archive() + archived), "A 1\r\n") << c.name;
      }
    }
  }
}

TEST_F(OrderUploadTest, WithoutALoadedOrderNothingIsMoved) {
  WriteTextFile(Upload() + "4711_A.txt", "A 1\r\n");
  // With no data loaded there is nothing to compare the file with, so MoveToArchive fails before
  // it writes or renames anything.
  EXPECT_EQ(ArchiveAsSent(upload, "4711_A.txt")->ResultCode, 0);
  EXPECT_EQ(FileNames(Upload()), Names{"4711_A.txt"});
  EXPECT_TRUE(FileNames(Archive()).empty());
}

#ifndef _WIN32
// A reader (a viewer, a backup) does not keep an accepted order from its
// archive; a writer does, since what it writes would not be what was sent.
// (Windows refuses to move a file that anyone holds; the journal has a later
// run archive it.)
TEST_F(OrderUploadTest, AReaderDoesNotHoldAnOrderBackButAWriterDoes) {
  Loaded("4711_A.txt", "A 1\r\n");
  {
    auto reader = env.OpenHeld(Upload() + "4711_A.txt", ShareMode::kDenyWrite);
    EXPECT_EQ(ArchiveAsSent(upload, "4711_A.txt")->ResultCode, 1);
    // The reader's handle follows the file through the rename and still reads the whole order.
    EXPECT_EQ(reader->ReadAll(), "A 1\r\n");
  }
  EXPECT_TRUE(FileNames(Upload()).empty());
  EXPECT_EQ(FileNames(Archive()), Names{"4711_A_2008-03-15_14-05-09.txt"});

  Loaded("4712_A.txt", "A 2\r\n");
  // Opened for appending after the load and writing nothing, so the content still matches; the
  // open writer alone makes the move fail.
  std::ofstream writer(Upload() + "4712_A.txt", std::ios::app);
  ASSERT_TRUE(writer.is_open());
  EXPECT_EQ(ArchiveAsSent(upload, "4712_A.txt")->ResultCode, 0);
  EXPECT_EQ(FileNames(Upload()), Names{"4712_A.txt"});
  EXPECT_EQ(FileNames(Archive()), Names{"4711_A_2008-03-15_14-05-09.txt"});
}
#endif

TEST_F(OrderUploadTest, SetAsideNeverReplacesAndIgnoresMissingNames) {
  EXPECT_EQ(upload.SetAside("absent_A.txt"), std::nullopt);
  EXPECT_TRUE(FileNames(Upload()).empty());
  WriteTextFile(Upload() + "4711_A_2008-03-15_14-05-09.txt", "earlier failure");
  WriteTextFile(Upload() + "4711_A.txt", "now");
  // The plain time-stamped name is taken, so the next one is "-2", where the archive would use
  // "_2".
  EXPECT_EQ(upload.SetAside("4711_A.txt"), "4711_A_2008-03-15_14-05-09-2.txt");
  EXPECT_EQ(FileNames(Upload()), (Names{"4711_A_2008-03-15_14-05-09.txt", "4711_A_2008-03-15_14-05-09-2.txt"}));
  EXPECT_EQ(ReadTextFile(Upload() + "4711_A_2008-03-15_14-05-09.txt"), "earlier failure");
}

// With a digit as the selector, a second failure in the same second must not
// get a name that a run of another selector takes for its order ("..._2.txt").
TEST_F(OrderUploadTest, NoNameAFailedOrderGetsIsAnOrderName) {
  // Twelve failures in one second give the plain name and then "-2" to "-12", so numbers of two
  // digits are covered too.
  for (int i = 0; i < 12; ++i) {
    WriteTextFile(Upload() + "4711_2.txt", "A " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(upload.SetAside("4711_2.txt").has_value());
  }
  const Names names = FileNames(Upload());
  EXPECT_EQ(names.size(), 12u);
  for (const std::string& name : names) {
    // Cuts off ".txt". In a stem ending in "09-2" the last character but one is "-", and in the
    // plain name it is "0"; a "_" there would mark an order's selector.
    const std::string stem = name.substr(0, name.size() - 4);
    EXPECT_FALSE(stem.size() >= 2 && stem[stem.size() - 2] == '_') << name << " ends like an order name";
    EXPECT_TRUE(IsSetAsideName(name)) << name;
  }
}

}  // namespace
}  // namespace tolva
