// The order path as a unit over the run's context, the journal and a host
// that tracks the item in hand, without the main form.
#include "orders/order_run.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include <string>
#include <vector>

#include "tests/test_constants.h"
#include "tests/unit_fixture.h"

namespace tolva {
namespace {

using testing::FileNames;
using testing::ReadTextFile;
using testing::WriteTextFile;

// The archive check compares the file with this same constant, so changed content would show. The
// link cases also put it in the link's target: the target itself would pass as an order, and only
// the link can be the reason to pass it over.
constexpr char kOrder[] = "ITEM 100 2\r\nTOTAL 2\r\n";

// The items as the run sees them: begun, ended, and the counts.
class RecordingHost final : public OrderRunHost {
 public:
  // Names are kept in call order and repeats stay visible, so an exact comparison also proves that
  // no item was begun twice.
  void BeginItem(const std::string& item) override { items.push_back(item); }
  void EndItem() override { ++ended; }
  void CountHandled() override { ++handled; }
  void CountUploaded() override { ++uploaded; }
  void CountConfirmation() override { ++confirmations; }
  std::vector<std::string> items;
  // The counts only rise and nothing resets them, so a test that runs several cases needs a new
  // host for each.
  int ended = 0, handled = 0, uploaded = 0, confirmations = 0;
};

// The base fixture is constructed first, so context already exists when upload and confirmations
// are built from it.
class OrderRunUnitTest : public testing::UnitTest {
 protected:
  void SetUp() override {
    LoadStandardSettings();
    // One scripted reply per key can then serve several orders: the long-name test uploads two on
    // a single accepting "up" reply.
    http->repeat_last = true;
    http->Reply("up", "resultcode=1\r\nsystemordernumber=815");
    http->Reply("ret", testing::kConfirmation);
    http->Reply("conf", "resultcode=1\r\nsourceflag=0\r\n");
  }
  // Ends in a slash, so a file name can be appended directly.
  std::string Upload() const { return Dir() + "upload/"; }

  OrderUpload upload{context};
  OrderConfirmations confirmations{context};
  RecordingHost host;
};

TEST_F(OrderRunUnitTest, AnOrderGoesFromTheListingToTheArchiveAsOneItem) {
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  OrderRun run(context, run_control, upload, confirmations, host);
  // Set before the section runs. The planted order names carry this letter as "_A" before the
  // extension.
  run.SetUploadLetter('A');
  // The file was written a moment ago. With kLeave, a positive settle time and a readable marker
  // stamp, it would be left to a later look and nothing would be uploaded.
  EXPECT_TRUE(run.RunUploadSection(SettleWait::kWaitOnce));
  EXPECT_EQ(host.items, std::vector<std::string>{"4711_A.txt"});
  EXPECT_EQ(host.ended, 1);
  EXPECT_EQ(host.handled, 1);
  EXPECT_EQ(host.uploaded, 1);
  EXPECT_EQ(host.confirmations, 1);
  EXPECT_EQ(run.PendingOrderFiles(), 0);
  // The stamp goes between the stem and the extension: 4711_A.txt, at the fixture's fixed time,
  // becomes 4711_A_2008-03-15_14-05-09.txt.
  EXPECT_EQ(ReadTextFile(Dir() + "archive/4711_A_2008-03-15_14-05-09.txt"), kOrder);
  EXPECT_TRUE(run.ReportSetAside().all.empty());
}

// Each kind of set-aside order, told by its record, is listed under it.
TEST_F(OrderRunUnitTest, TheListingGivesEverySetAsideFileItsRecordedKind) {
  using State = OrderJournal::State;
  const std::vector<std::pair<std::string, State>> files = {
      {"a_A_2008-03-15_14-05-09.txt", State::kRefused},
      {"b_A_2008-03-15_14-05-09.txt", State::kUnknown},
      {"c_A_2008-03-15_14-05-09.txt", State::kAcceptedNotArchived},
      {"d.txt", State::kChangedAfterSending},  // any name
  };
  std::vector<OrderJournal::Entry> entries;
  for (const auto& [name, kind] : files) {
    WriteTextFile(Upload() + name, name);
    // All four records share x_A.txt, so only the second field, the name in the upload directory,
    // ties a record to its file.
    entries.push_back({kind, name, "x_A.txt", 1, 1, 0, 0, {}});
  }
  // This file gets no journal record. Its stamped name alone puts it in the listing, where it
  // counts as refused; d.txt has no stamp and is found through its record.
  WriteTextFile(Upload() + "e_A_2008-03-15_14-05-09.txt", "an earlier version's");
  WriteTextFile(settings.journal_file, OrderJournal::Format(entries));
  OrderRun run(context, run_control, upload, confirmations, host);
  const SetAsideListing listing = run.ReportSetAside();
  // Vectors compare in order, so the listing must also come back sorted by name.
  EXPECT_EQ(listing.all, (std::vector<std::string>{"a_A_2008-03-15_14-05-09.txt", "b_A_2008-03-15_14-05-09.txt",
                                                   "c_A_2008-03-15_14-05-09.txt", "d.txt",
                                                   "e_A_2008-03-15_14-05-09.txt"}));
  EXPECT_EQ(listing.refused,
            (std::vector<std::string>{"a_A_2008-03-15_14-05-09.txt", "e_A_2008-03-15_14-05-09.txt"}));
  EXPECT_EQ(listing.unknown_outcome, std::vector<std::string>{"b_A_2008-03-15_14-05-09.txt"});
  EXPECT_EQ(listing.accepted_not_archived, std::vector<std::string>{"c_A_2008-03-15_14-05-09.txt"});
  EXPECT_EQ(listing.changed_after_sending, std::vector<std::string>{"d.txt"});
}

#ifndef _WIN32
// An entry under an order name that cannot be an order, sorting before a
// real one: one E: entry naming it and why, passed over (or set aside, for a
// regular file), and the real order still goes in the same run.
TEST_F(OrderRunUnitTest, AnUnusableEntryHoldsNoOrderBack) {
  struct Case {
    const char* name;
    // An ASSERT inside one of these functions returns from that function only; the loop still runs
    // the rest of the case.
    std::function<void(const std::string& path)> plant;
    std::string why;
    // True where the entry is renamed with a time stamp, false where it must keep its name.
    bool set_aside;
  };
  const std::vector<Case> cases = {
      {"a symbolic link", [&](const std::string& path) { std::filesystem::create_symlink(Dir() + "elsewhere", path); },
       "It is a symbolic link.", false},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "It is not a regular file.",
       false},
      {"a socket",
       [](const std::string& path) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Strictly less, so that strcpy has room for the terminating NUL.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, path.c_str());
         // Binding creates the socket's directory entry, which stays after the descriptor is
         // closed.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "It is not a regular file.", false},
      {"an empty file", [](const std::string& path) { WriteTextFile(path, ""); }, "ErrNoLines", true},
      {"a file with a NUL byte", [](const std::string& path) { WriteTextFile(path, std::string("ITEM\0 1\r\n", 9)); },
       "contains a NUL byte.", true},
      {"an unreadable directory",
       [](const std::string& path) {
         std::filesystem::create_directory(path);
         std::filesystem::permissions(path, std::filesystem::perms::none);
       },
       "Is a directory", false},
      {"a hard link", [&](const std::string& path) { std::filesystem::create_hard_link(Dir() + "elsewhere", path); },
       "It has a second name (a hard link).", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty directories and no journal, so no record or file of the case
    // before can affect it.
    std::filesystem::remove_all(Upload());
    std::filesystem::remove_all(Dir() + "archive");
    root.Make("upload");
    root.Make("archive");
    std::filesystem::remove(settings.journal_file);
    // Must exist before the planting: a hard link can only be made to an existing file.
    WriteTextFile(Dir() + "elsewhere", kOrder);
    // A short path: a socket's name has a small limit.
    c.plant(Upload() + "0001_A.txt");
    WriteTextFile(Upload() + "9999_A.txt", kOrder);
    RecordingHost counted;
    OrderRun run(context, run_control, upload, confirmations, counted);
    run.SetUploadLetter('A');
    OpenLog("run.log");
    EXPECT_TRUE(run.RunUploadSection(SettleWait::kWaitOnce));
    // Exactly one: zero would mean the real order was held back, two that the unusable entry was
    // sent as well.
    EXPECT_EQ(counted.uploaded, 1) << "the order behind it did not go";
    const std::vector<std::string> lines = LogLines();
    const bool named = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("E:-1-0001_A.txt ");
    });
    // The reason stands in a log line of its own, apart from the one that names the file, and is
    // searched for as a part of it.
    const bool why = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with("E:-1-ServerMessage ") && line.find(c.why) != std::string::npos;
    });
    EXPECT_TRUE(named && why) << ::testing::PrintToString(lines);
    const std::set<std::string> left = FileNames(Upload());
    EXPECT_EQ(left.contains("0001_A.txt"), !c.set_aside);
    EXPECT_EQ(left.contains("0001_A_2008-03-15_14-05-09.txt"), c.set_aside);
    // Without its permissions back, the directory could not be opened by remove_all for an
    // ordinary user, and the cleanup would fail.
    if (std::filesystem::is_directory(Upload() + "0001_A.txt"))
      std::filesystem::permissions(Upload() + "0001_A.txt", std::filesystem::perms::owner_all);
  }
}
#endif

// A name near the file system's limit: its archive name and its set-aside
// name are shortened to fit, on a real file system, and the order behind it
// goes.
TEST_F(OrderRunUnitTest, AnOrderNameOf246BytesIsArchivedOrSetAsideUnderANameThatFits) {
  std::string long_name = "1";  // sorts first
  // 1 + 239 + 6 bytes make 246. The stamp adds 20, and 266 is more than the 255 bytes common file
  // systems allow for a name.
  long_name.append(239, 'n');
  long_name += "_A.txt";
  ASSERT_EQ(long_name.size(), 246u);
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    std::filesystem::remove_all(Upload());
    std::filesystem::remove_all(Dir() + "archive");
    root.Make("upload");
    root.Make("archive");
    WriteTextFile(Upload() + long_name, kOrder);
    WriteTextFile(Upload() + "9999_A.txt", "ITEM 9 9\r\nTOTAL 9\r\n");
    http->Reset();
    http->repeat_last = true;
    // Queued ahead of the accepting reply, so the refusal meets the long name, which sorts first.
    if (refused) http->Reply("up", "resultcode=0\r\nsourceflag=2\r\nresultmessage=refused");
    http->Reply("up", "resultcode=1\r\nsystemordernumber=815");
    http->Reply("ret", testing::kConfirmation);
    http->Reply("conf", "resultcode=1\r\nsourceflag=0\r\n");
    RecordingHost counted;
    OrderRun run(context, run_control, upload, confirmations, counted);
    run.SetUploadLetter('A');
    const bool went_on = run.RunUploadSection(SettleWait::kWaitOnce);
    // Called in both cases; after an accepted run the file must still be found in the archive.
    run.SetAsideFailedFile();
    // The expected name comes from the naming function itself, because the shortened form cannot
    // be had by just inserting the stamp.
    const std::string stamped = TimestampedName(long_name, testing::StandStillTime());
    EXPECT_LE(stamped.size(), kNameMax);
    if (refused) {
      EXPECT_FALSE(went_on);
      EXPECT_TRUE(FileNames(Upload()).contains(stamped)) << ::testing::PrintToString(FileNames(Upload()));
      // The shortened name must still be recognised as a refused order when the directory is
      // listed.
      EXPECT_EQ(run.ReportSetAside().refused, std::vector<std::string>{stamped});
    } else {
      EXPECT_TRUE(went_on);
      EXPECT_EQ(counted.uploaded, 2);
      EXPECT_TRUE(FileNames(Dir() + "archive").contains(stamped));
    }
  }
}

}  // namespace
}  // namespace tolva
