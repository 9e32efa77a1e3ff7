// The upload section against a scripted server: the settle wait, and the
// journal that keeps an order from being sent twice across runs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "app/tolva_main.h"
#include "orders/order_journal.h"
#include "platform/errors.h"
#include "tests/form_fixture.h"
#include "tests/test_constants.h"

namespace tolva {
namespace {

using testing::FileNames;
using testing::FormTest;
using testing::kConfirmation;
using testing::ReadTextFile;
using testing::WriteTextFile;
using Lines = std::vector<std::string>;
using Names = std::set<std::string>;
using State = OrderJournal::State;

constexpr char kOrder[] = "ITEM 100 2\r\nTOTAL 2\r\n";
constexpr char kStamped[] = "4711_A_2008-03-15_14-05-09.txt";
constexpr char kEarlierStamp[] = "4711_A_2008-03-14_10-00-00.txt";

class UploadSectionTest : public FormTest {
 protected:
  void SetUp() override {
    LoadStandardSettings();
    http->repeat_last = true;
    http->Reply("up", "resultcode=1\r\nsystemordernumber=815");
    http->Reply("req", "resultcode=1\r\nsystemordernumber=0");
    http->Reply("ret", kConfirmation);
    http->Reply("conf", "resultcode=1\r\nsourceflag=0\r\n");
  }
  std::string Upload() const { return Dir() + "upload/"; }
  std::string Archive() const { return Dir() + "archive/"; }
  std::string JournalPath() const { return Dir() + "TolvaClient.journal"; }
  std::vector<OrderJournal::Entry> Journal() {
    OrderJournal journal(&env, JournalPath());
    journal.Load();
    return journal.Entries();
  }
  void WriteJournal(const std::vector<OrderJournal::Entry>& entries) {
    WriteTextFile(JournalPath(), OrderJournal::Format(entries));
  }
  static OrderJournal::Entry Recorded(State state, const std::string& name, std::string_view content,
                                      int32_t number = 0) {
    OrderJournal::Entry entry = OrderJournal::Entry::Recorded("4711_A.txt", content);
    entry.state = state;
    entry.name = name;
    entry.system_order_number = number;
    return entry;
  }
  bool LogHas(const std::string& line) const {
    const Lines lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(UploadSectionTest, OneSettleWaitForAllOrderFilesAndNoneWithoutThem) {
  form->ProcessRun('A', {});
  EXPECT_EQ(env.slept, 0);
  for (const char* name : {"1_A.txt", "2_A.txt", "3_A.txt"}) WriteTextFile(Upload() + name, kOrder);
#ifndef _WIN32
  // The business system opens one of them to go on writing during the wait
  // (without blocking, so that the test goes on while the lease breaks).
  int writer = -1;
  env.during_sleep = [&] { writer = ::open((Upload() + "2_A.txt").c_str(), O_WRONLY | O_APPEND | O_NONBLOCK); };
#endif
  form->ProcessRun('A', {});
  EXPECT_EQ(env.slept, 2);
#ifndef _WIN32
  if (writer >= 0) ::close(writer);
  EXPECT_EQ(http->FieldsPostedTo("up").size(), 2u);
  EXPECT_TRUE(LogHas("I:-1-2_A.txt FileLeft"));
  EXPECT_EQ(FileNames(Upload()), Names{"2_A.txt"});
#endif
  EXPECT_FALSE(form->LastRun().failed);
}

// What a run finds in the journal that an earlier run, killed or failed,
// left there, and what it does: never upload an order the server may have.
TEST_F(UploadSectionTest, AnOrderTheJournalKnowsIsNeverUploadedAgain) {
  struct Case {
    const char* name;
    std::string file;  // where the order is in upload/
    OrderJournal::Entry entry;
    Lines endpoints;
    std::string log_line;
    Names upload;
    Names archive;
    std::vector<OrderJournal::Entry> journal_after;
  };
  OrderJournal::Entry unknown = Recorded(State::kUnknown, kStamped, kOrder);
  const Case cases[] = {
      {"accepted, killed before its archive step", "4711_A.txt", Recorded(State::kAccepted, "4711_A.txt", kOrder, 901),
       {"ret", "conf", "req"}, "I:-1-4711_A.txt UpEarlier", {}, {kStamped}, {}},
      {"accepted, set aside when its archive step failed", kEarlierStamp,
       Recorded(State::kAcceptedNotArchived, kEarlierStamp, kOrder, 901), {"ret", "conf", "req"},
       std::string("I:-1-") + kEarlierStamp + " UpEarlier", {}, {kStamped}, {}},
      {"sent, killed before the answer", "4711_A.txt", Recorded(State::kRecorded, "4711_A.txt", kOrder), {},
       "E:-1-4711_A.txt ErrUpUnknown", {kStamped}, {}, {unknown}},
      {"another order under a name the journal knows", "4711_A.txt",
       Recorded(State::kAccepted, "4711_A.txt", "ITEM 1 1\r\nTOTAL 1\r\n", 901), {"up", "ret", "conf", "req"},
       "I:-1-4711_A.txt SuccUp", {}, {kStamped}, {}},
      {"an entry whose file is gone", "4712_A.txt", Recorded(State::kRecorded, "4711_A.txt", kOrder),
       {"up", "ret", "conf", "req"}, "I:-1-4712_A.txt SuccUp", {}, {"4712_A_2008-03-15_14-05-09.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Upload());
    std::filesystem::remove_all(Archive());
    root.Make("upload");
    root.Make("archive");
    WriteTextFile(Upload() + c.file, kOrder);
    WriteJournal({c.entry});
    http->posts.clear();
    form->ProcessRun('A', {});
    EXPECT_EQ(http->Endpoints(), c.endpoints);
    EXPECT_TRUE(LogHas(c.log_line)) << ::testing::PrintToString(LogLines());
    EXPECT_EQ(FileNames(Upload()), c.upload);
    EXPECT_EQ(FileNames(Archive()), c.archive);
    EXPECT_EQ(Journal(), c.journal_after);
  }
}

TEST_F(UploadSectionTest, AnOrderOfUnknownOutcomeStaysListedAsSuch) {
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  WriteJournal({Recorded(State::kRecorded, "4711_A.txt", kOrder)});
  form->ProcessRun('A', {});
  form->ProcessRun('A', {});
  EXPECT_TRUE(LogHas(std::string("I:-1-SetAside 1: ") + kStamped + " (UnknownOutcome)"));
  EXPECT_EQ(form->LastRun().parked, Lines{kStamped});
  EXPECT_EQ(form->LastRun().unknown_outcome, Lines{kStamped});
  EXPECT_TRUE(form->LastRun().refused.empty());
  EXPECT_TRUE(http->FieldsPostedTo("up").empty());
}

// A writer opens the order while its upload is under way: the archive step
// cannot take it, so it is set aside, and the next run archives it once the
// writer is gone, without sending it again.
TEST_F(UploadSectionTest, AnAcceptedOrderThatCannotBeArchivedIsArchivedByTheNextRun) {
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  std::ofstream writer;
  http->during_post = [&](const std::string& endpoint) {
    if (endpoint == "up") writer.open(Upload() + "4711_A.txt", std::ios::app);
  };
  form->ProcessRun('A', {});
  http->during_post = nullptr;
  EXPECT_TRUE(LogHas("E:-1-4711_A.txt ErrSent"));
#ifdef _WIN32
  // Windows renames no file that another program holds: it keeps its name,
  // and the journal says that the server has it.
  const std::string kept = "4711_A.txt";
#else
  const std::string kept = kStamped;
#endif
  EXPECT_EQ(FileNames(Upload()), Names{kept});
  EXPECT_EQ(Journal(), (std::vector<OrderJournal::Entry>{Recorded(State::kAcceptedNotArchived, kept, kOrder, 815)}));
#ifndef _WIN32
  // Listed by its kind, which --status tells.
  EXPECT_EQ(form->LastRun().accepted_not_archived, Lines{kStamped});
  EXPECT_TRUE(form->LastRun().refused.empty());
#endif
  writer.close();

  env.now.tm_hour = 15;
  http->posts.clear();
  form->ProcessRun('A', {});
  EXPECT_EQ(http->Endpoints(), (Lines{"ret", "conf", "req"}));
  EXPECT_TRUE(FileNames(Upload()).empty());
  EXPECT_EQ(FileNames(Archive()), Names{"4711_A_2008-03-15_15-05-09.txt"});
  EXPECT_EQ(ReadTextFile(Archive() + "4711_A_2008-03-15_15-05-09.txt"), kOrder);
  EXPECT_TRUE(Journal().empty());
  EXPECT_FALSE(form->LastRun().failed);
}

TEST_F(UploadSectionTest, NothingIsUploadedPastADamagedOrUnwritableJournal) {
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  WriteTextFile(JournalPath(), "not a journal\n");
  form->ProcessRun('A', {});
  EXPECT_TRUE(LogHas("E:-1-ErrJournal " + JournalPath()));
  EXPECT_TRUE(http->posts.empty());
  EXPECT_TRUE(form->LastRun().failed);

  std::filesystem::remove(JournalPath());
  env.fault = [&](const std::string& call, const std::string& path) {
    if (call == "CreatePrivate" && path.rfind(Dir() + ".tolva-", 0) == 0) throw EFCreateError("Cannot create file: disk full");
  };
  form->ProcessRun('A', {});
  EXPECT_TRUE(LogHas("E:-1-4711_A.txt ErrUp"));
  EXPECT_TRUE(http->posts.empty());
  EXPECT_EQ(FileNames(Upload()), Names{"4711_A.txt"});
  EXPECT_TRUE(form->LastRun().failed);
}

// An order file that cannot be taken as it stands holds no later order back:
// a withdrawn one is passed over, an unreadable one keeps its name (its
// permissions may still change) and one too large is set aside, each before
// a byte of it is read.
TEST_F(UploadSectionTest, AnOrderThatCannotBeTakenNowHoldsNoLaterOneBack) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string log_line;
    bool failed;
    Names upload;
    int64_t pending;
  };
  const std::string big(100, 'X');
  bool listed = false;
  const Case cases[] = {
      {"withdrawn between the listing and the open",
       [&] {
         // Listed once, then gone.
         env.listed_too = [&](const std::string& dir, std::vector<DirEntry>& entries) {
           if (dir == Upload() && !std::exchange(listed, true)) entries.push_back({"1_A.txt"});
         };
       },
       "I:-1-1_A.txt FileGone", false, {}, 0},
      {"not readable by the client",
       [&] {
         WriteTextFile(Upload() + "1_A.txt", kOrder);
         env.open_fault = [&](const std::string& path) {
           if (path == Upload() + "1_A.txt") throw EFileNotReadable(CannotOpenMessage(path, EACCES));
         };
       },
       "E:-1-1_A.txt ErrUp", true, {"1_A.txt"}, 1},
      {"not opened for a reason of another kind (a full descriptor table)",
       [&] {
         WriteTextFile(Upload() + "1_A.txt", kOrder);
         env.open_fault = [&](const std::string& path) {
           if (path == Upload() + "1_A.txt") throw EFOpenError(CannotOpenMessage(path, EMFILE));
         };
       },
       "E:-1-1_A.txt ErrUp", true, {"1_A.txt"}, 1},
      {"larger than MaxOrderFileBytes",
       [&] {
         WriteSettings("MaxOrderFileBytes=50\n");
         ASSERT_TRUE(form->LoadSettings());
         WriteTextFile(Upload() + "1_A.txt", "ITEM " + big + "\r\nTOTAL 1\r\n");
       },
       "E:-1-1_A.txt ErrUp", true, {"1_A_2008-03-15_14-05-09.txt"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Upload());
    root.Make("upload");
    env.listed_too = nullptr;
    env.open_fault = nullptr;
    WriteTextFile(Upload() + "2_A.txt", kOrder);
    c.arrange();
    http->posts.clear();
    form->ProcessRun('A', {});
    EXPECT_TRUE(LogHas(c.log_line)) << ::testing::PrintToString(LogLines());
    // The later order went; nothing of the first one was sent.
    ASSERT_EQ(http->FieldsPostedTo("up").size(), 1u);
    EXPECT_EQ(http->FieldsPostedTo("up")[0][4], "line1=ITEM 100 2");
    EXPECT_EQ(FileNames(Upload()), c.upload);
    EXPECT_EQ(form->LastRun().failed, c.failed);
    EXPECT_EQ(form->LastRun().pending, c.pending);
  }
}

// A writer that never lets go: every run leaves the file, and after
// FileLeftAlarmMinutes by the client's own clock the run says so as a failure.
TEST_F(UploadSectionTest, AFileLeftRunAfterRunBecomesAFailure) {
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  std::ofstream writer(Upload() + "4711_A.txt", std::ios::app);
  form->ProcessRun('A', {});
  EXPECT_TRUE(LogHas("I:-1-4711_A.txt FileLeft"));
  EXPECT_FALSE(form->LastRun().failed);
  env.wall_seconds += 59 * 60;
  form->ProcessRun('A', {});
  EXPECT_FALSE(form->LastRun().failed);
  env.wall_seconds += 60;
  form->ProcessRun('A', {});
  EXPECT_TRUE(LogHas("E:-1-4711_A.txt FileLeftLong"));
  EXPECT_TRUE(form->LastRun().failed);
  EXPECT_EQ(form->LastRun().pending, 1);
  EXPECT_TRUE(http->FieldsPostedTo("up").empty());

  writer.close();
  form->ProcessRun('A', {});
  EXPECT_EQ(http->FieldsPostedTo("up").size(), 1u);
  EXPECT_TRUE(Journal().empty());
  EXPECT_FALSE(form->LastRun().failed);
}

// A stop that comes while the last post of an order is under way: that order
// is done, and the summary names the next one, which waits.
TEST_F(UploadSectionTest, AStopNamesTheOrderNotDoneNeverTheOneFinished) {
  WriteTextFile(Upload() + "1_A.txt", kOrder);
  WriteTextFile(Upload() + "2_A.txt", kOrder);
  http->during_post = [&](const std::string& endpoint) {
    if (endpoint == "conf") env.stop_requested = true;
  };
  EXPECT_THROW(form->ProcessRun('A', {}), ERunStopped);
  EXPECT_EQ(form->LastRun().failed_item, "2_A.txt");
  EXPECT_EQ(form->LastRun().pending, 1);
  EXPECT_EQ(FileNames(Archive()), Names{"1_A_2008-03-15_14-05-09.txt"});
}

// The order is archived, but the upload directory's sync fails: the order may
// come back after a crash, so the run says so as a failure.
TEST_F(UploadSectionTest, AFailedDirectorySyncAfterTheArchiveStepIsAFailure) {
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  env.fault = [&](const std::string& call, const std::string& path) {
    if (call == "SyncDirectory" && path == Upload()) throw EInOutError("Cannot sync directory: Input/output error");
  };
  form->ProcessRun('A', {});
  env.fault = nullptr;
  EXPECT_TRUE(LogHas("I:-1-4711_A.txt SuccSent"));
  EXPECT_TRUE(form->LastRun().failed);
  EXPECT_NE(form->LastRun().first_error.find("Input/output error"), std::string::npos) << form->LastRun().first_error;
  EXPECT_EQ(FileNames(Archive()), Names{kStamped});
  EXPECT_TRUE(FileNames(Upload()).empty());
}

// A stop that comes while the order is recorded in the journal, before its
// upload: nothing was sent, so the order keeps its name and no entry is left
// that would make the next run take it for one of unknown outcome.
TEST_F(UploadSectionTest, AStopBeforeTheUploadLeavesNoJournalEntry) {
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  env.fault = [&](const std::string& call, const std::string& path) {
    if (call == "CreatePrivate" && path.rfind(Dir() + ".tolva-", 0) == 0) env.stop_requested = true;
  };
  EXPECT_THROW(form->ProcessRun('A', {}), ERunStopped);
  env.fault = nullptr;
  env.stop_requested = false;
  EXPECT_TRUE(http->posts.empty());
  EXPECT_TRUE(Journal().empty());
  form->ProcessRun('A', {});
  EXPECT_EQ(http->FieldsPostedTo("up").size(), 1u);
  EXPECT_FALSE(form->LastRun().failed);
}

// An order whose outcome is unknown, set aside by a run: the state the
// decisions below start from.
class SetAsideOrderTest : public UploadSectionTest {
 protected:
  void SetAsideUnknown() {
    WriteTextFile(Upload() + "4711_A.txt", kOrder);
    WriteJournal({Recorded(State::kRecorded, "4711_A.txt", kOrder)});
    form->ProcessRun('A', {});
    ASSERT_EQ(FileNames(Upload()), Names{kStamped});
    ASSERT_EQ(form->LastRun().unknown_outcome, Lines{kStamped});
    http->posts.clear();
  }
};

// The operator decides by command: --resend sends it in this run, --sent
// archives it; both journaled and logged, and the order is done with.
TEST_F(SetAsideOrderTest, TheOperatorsDecisionSendsOrArchivesTheOrder) {
  for (const bool resend : {true, false}) {
    SCOPED_TRACE(resend ? "--resend" : "--sent");
    std::filesystem::remove_all(Upload());
    std::filesystem::remove_all(Archive());
    root.Make("upload");
    root.Make("archive");
    SetAsideUnknown();
    form->DecideSetAside({resend, kStamped});
    form->ProcessRun(std::nullopt, {});
    EXPECT_TRUE(LogHas(std::string("I:-1-") + kStamped + (resend ? " Resend" : " MarkedSent")))
        << ::testing::PrintToString(LogLines());
    EXPECT_EQ(http->FieldsPostedTo("up").size(), resend ? 1u : 0u);
    EXPECT_TRUE(FileNames(Upload()).empty());
    EXPECT_EQ(FileNames(Archive()), Names{kStamped});
    EXPECT_EQ(ReadTextFile(Archive() + kStamped), kOrder);
    EXPECT_TRUE(Journal().empty());
    EXPECT_FALSE(form->LastRun().failed);
    EXPECT_TRUE(form->LastRun().parked.empty());
  }
}

// A name that is no set-aside order is refused, and the run says why.
TEST_F(SetAsideOrderTest, ADecisionOnAnythingButASetAsideOrderIsRefused) {
  SetAsideUnknown();
  WriteTextFile(Upload() + "4712_A.txt", kOrder);
  WriteTextFile(Upload() + "notes.txt", "not an order\r\n");
  WriteTextFile(Upload() + "4713_A.txt", "ITEM 3 3\r\n");
  WriteJournal({Recorded(State::kUnknown, kStamped, kOrder),
                {State::kAcceptedNotArchived, "4713_A_2008-03-15_14-05-09.txt", "4713_A.txt", 3, 1, 903, 0, {}}});
  WriteTextFile(Upload() + "4713_A_2008-03-15_14-05-09.txt", "ITEM 3 3\r\n");
  const std::vector<std::pair<SetAsideDecision, std::string>> cases = {
      {SetAsideDecision{true, "4712_A.txt"},
       "It is no set-aside order file: the journal holds no set-aside order of that name."},
      {SetAsideDecision{false, "notes.txt"},
       "It is no set-aside order file: the journal holds no set-aside order of that name."},
      {SetAsideDecision{true, "gone_A_2008-03-15_14-05-09.txt"},
       "There is no file of that name in the upload directory."},
      {SetAsideDecision{true, "4713_A_2008-03-15_14-05-09.txt"},
       "The server accepted it: TolvaClient --sent archives it."},
      {SetAsideDecision{true, kStamped}, ""},
  };
  WriteTextFile(Upload() + "4711_A.txt", "ITEM 9 9\r\n");  // a new order under the name: the last case is refused
  for (const auto& [decision, given_why] : cases) {
    SCOPED_TRACE(decision.name);
    form->DecideSetAside(decision);
    form->ProcessRun(std::nullopt, {});
    const std::string why =
        given_why.empty() ? "An order file named \"4711_A.txt\" waits in the upload directory already." : given_why;
    EXPECT_TRUE(LogHas("E:-1-ErrResolve " + decision.name)) << ::testing::PrintToString(LogLines());
    EXPECT_TRUE(LogHas("E:-1-ServerMessage " + why)) << ::testing::PrintToString(LogLines());
    EXPECT_TRUE(form->LastRun().failed);
    EXPECT_TRUE(http->posts.empty());
  }
  EXPECT_EQ(FileNames(Upload()), (Names{kStamped, "4711_A.txt", "4712_A.txt", "4713_A.txt",
                                        "4713_A_2008-03-15_14-05-09.txt", "notes.txt"}));
}

// Renamed back to its order name (as an earlier README advised), or left
// under it by a kill between the set-aside record and the rename: the order
// is set aside again with its kind, never sent as a new one.
TEST_F(SetAsideOrderTest, ASetAsideOrderUnderItsOrderNameAgainIsNeverSent) {
  SetAsideUnknown();
  std::filesystem::rename(Upload() + kStamped, Upload() + "4711_A.txt");
  env.now.tm_hour = 15;
  form->ProcessRun('A', {});
  EXPECT_TRUE(http->FieldsPostedTo("up").empty());
  EXPECT_TRUE(LogHas("E:-1-4711_A.txt SetAsideAgain")) << ::testing::PrintToString(LogLines());
  const std::string again = "4711_A_2008-03-15_15-05-09.txt";
  EXPECT_EQ(FileNames(Upload()), Names{again});
  EXPECT_EQ(form->LastRun().unknown_outcome, Lines{again});
  EXPECT_TRUE(form->LastRun().failed);
  // Renamed to any other name, it is followed by its content.
  std::filesystem::rename(Upload() + again, Upload() + "keep me.txt");
  form->ProcessRun('A', {});
  EXPECT_EQ(form->LastRun().unknown_outcome, Lines{"keep me.txt"});
  EXPECT_TRUE(http->FieldsPostedTo("up").empty());
}

// While the earlier order's set-aside file is there, or once its archive
// copy is complete, a file of the same bytes under the order name is a new
// order, and it goes.
TEST_F(UploadSectionTest, ANewOrderOfTheSameBytesIsSent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"beside the set-aside one",
       [&] {
         WriteTextFile(Upload() + kEarlierStamp, kOrder);
         WriteJournal({Recorded(State::kUnknown, kEarlierStamp, kOrder)});
       }},
      {"after one whose archive copy is complete",
       [&] {
         WriteTextFile(Archive() + kEarlierStamp, kOrder);
         OrderJournal::Entry named = Recorded(State::kArchiveNamed, "4711_A.txt", kOrder, 901);
         named.archive_name = kEarlierStamp;
         WriteJournal({named});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Upload());
    std::filesystem::remove_all(Archive());
    root.Make("upload");
    root.Make("archive");
    http->posts.clear();
    c.arrange();
    WriteTextFile(Upload() + "4711_A.txt", kOrder);
    form->ProcessRun('A', {});
    EXPECT_EQ(http->FieldsPostedTo("up").size(), 1u);
    EXPECT_TRUE(FileNames(Archive()).contains(kStamped));
    EXPECT_FALSE(FileNames(Upload()).contains("4711_A.txt"));
  }
}

// The business system changes the order after its upload was read (it
// appends while the answer is on its way, or swaps in another file): the
// archive holds what was sent, and the changed file is set aside as changed
// after sending, never uploaded again.
TEST_F(UploadSectionTest, AnOrderChangedAfterItsUploadIsSetAsideAndNeverSentAgain) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  std::vector<Case> cases = {
      {"appended to", [&] { std::ofstream(Upload() + "4711_A.txt", std::ios::app) << "ITEM 200 1\r\n"; }},
  };
#ifdef RENAME_EXCHANGE
  cases.push_back({"swapped by a rename exchange", [&] {
                     WriteTextFile(Dir() + "other", "ITEM 300 3\r\nTOTAL 3\r\n");
                     ASSERT_EQ(::renameat2(AT_FDCWD, (Dir() + "other").c_str(), AT_FDCWD,
                                           (Upload() + "4711_A.txt").c_str(), RENAME_EXCHANGE),
                               0)
                         << std::strerror(errno);
                   }});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Upload());
    std::filesystem::remove_all(Archive());
    root.Make("upload");
    root.Make("archive");
    std::filesystem::remove(JournalPath());
    http->posts.clear();
    WriteTextFile(Upload() + "4711_A.txt", kOrder);
    http->during_post = [&](const std::string& endpoint) {
      if (endpoint == "up") c.change();
    };
    form->ProcessRun('A', {});
    http->during_post = nullptr;
    EXPECT_TRUE(LogHas("E:-1-4711_A.txt ErrSent"));
    EXPECT_EQ(FileNames(Archive()), Names{kStamped});
    EXPECT_EQ(ReadTextFile(Archive() + kStamped), kOrder);
    EXPECT_EQ(FileNames(Upload()), Names{kStamped});
    EXPECT_EQ(form->LastRun().changed_after_sending, Lines{kStamped});
    env.now.tm_hour = 15;
    form->ProcessRun('A', {});
    env.now.tm_hour = 14;
    EXPECT_EQ(http->FieldsPostedTo("up").size(), 1u) << "sent again";
    EXPECT_EQ(form->LastRun().changed_after_sending, Lines{kStamped});
    EXPECT_EQ(form->LastRun().parked, Lines{kStamped});
  }
}

// A record that cannot be written keeps the order here: not sent, an E:
// entry, and the run fails.
TEST_F(UploadSectionTest, AnOrderWhoseRecordCannotBeWrittenIsNotSent) {
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  WriteJournal({});
  for (const char* call : {"AppendPrivate", "SyncPrivate"}) {
    SCOPED_TRACE(call);
    env.fault = [&](const std::string& faulted, const std::string& path) {
      if (faulted == call && path == JournalPath()) throw EWriteError("Stream write error. Input/output error");
    };
    form->ProcessRun('A', {});
    env.fault = nullptr;
    EXPECT_TRUE(http->posts.empty());
    EXPECT_TRUE(LogHas("E:-1-ErrJournal " + JournalPath()));
    EXPECT_TRUE(form->LastRun().failed);
    EXPECT_EQ(FileNames(Upload()), Names{"4711_A.txt"});
  }
  // The next run, with the journal mended, sends it once.
  form->ProcessRun('A', {});
  EXPECT_EQ(http->FieldsPostedTo("up").size(), 1u);
  EXPECT_FALSE(form->LastRun().failed);
}

// A kill while the journal's last record was appended: the next run names
// it and goes on.
TEST_F(UploadSectionTest, ATornLastJournalRecordIsNamedAndTheRunGoesOn) {
  WriteTextFile(JournalPath(), OrderJournal::Format({}) + "recorded 4711_A.txt 4711_A.t");
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  form->ProcessRun('A', {});
  EXPECT_TRUE(LogHas("I:-1-JournalTorn recorded 4711_A.txt 4711_A.t")) << ::testing::PrintToString(LogLines());
  EXPECT_EQ(http->FieldsPostedTo("up").size(), 1u);
  EXPECT_FALSE(form->LastRun().failed);
}

}  // namespace
}  // namespace tolva
