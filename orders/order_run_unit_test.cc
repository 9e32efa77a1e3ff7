// The order path as a unit over the run's context, the journal and a host
// that tracks the item in hand, without the main form.
#include "orders/order_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_constants.h"
#include "tests/unit_fixture.h"

namespace tolva {
namespace {

using testing::FileNames;
using testing::ReadTextFile;
using testing::WriteTextFile;

constexpr char kOrder[] = "ITEM 100 2\r\nTOTAL 2\r\n";

// The items as the run sees them: begun, ended, and the counts.
class RecordingHost final : public OrderRunHost {
 public:
  void BeginItem(const std::string& item) override { items.push_back(item); }
  void EndItem() override { ++ended; }
  void CountHandled() override { ++handled; }
  void CountUploaded() override { ++uploaded; }
  void CountConfirmation() override { ++confirmations; }
  std::vector<std::string> items;
  int ended = 0, handled = 0, uploaded = 0, confirmations = 0;
};

class OrderRunUnitTest : public testing::UnitTest {
 protected:
  void SetUp() override {
    LoadStandardSettings();
    http->repeat_last = true;
    http->Reply("up", "resultcode=1\r\nsystemordernumber=815");
    http->Reply("ret", testing::kConfirmation);
    http->Reply("conf", "resultcode=1\r\nsourceflag=0\r\n");
  }
  std::string Upload() const { return Dir() + "upload/"; }

  OrderUpload upload{context};
  OrderConfirmations confirmations{context};
  RecordingHost host;
};

TEST_F(OrderRunUnitTest, AnOrderGoesFromTheListingToTheArchiveAsOneItem) {
  WriteTextFile(Upload() + "4711_A.txt", kOrder);
  OrderRun run(context, run_control, upload, confirmations, host);
  run.SetUploadLetter("A");
  EXPECT_TRUE(run.RunUploadSection("A"));
  EXPECT_EQ(host.items, std::vector<std::string>{"4711_A.txt"});
  EXPECT_EQ(host.ended, 1);
  EXPECT_EQ(host.handled, 1);
  EXPECT_EQ(host.uploaded, 1);
  EXPECT_EQ(host.confirmations, 1);
  EXPECT_EQ(run.PendingOrderFiles(), 0);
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
    entries.push_back({kind, name, "x_A.txt", 1, 1, 0, 0, {}});
  }
  WriteTextFile(Upload() + "e_A_2008-03-15_14-05-09.txt", "an earlier version's");
  WriteTextFile(settings.journal_file, OrderJournal::Format(entries));
  OrderRun run(context, run_control, upload, confirmations, host);
  const SetAsideListing listing = run.ReportSetAside();
  EXPECT_EQ(listing.all, (std::vector<std::string>{"a_A_2008-03-15_14-05-09.txt", "b_A_2008-03-15_14-05-09.txt",
                                                   "c_A_2008-03-15_14-05-09.txt", "d.txt",
                                                   "e_A_2008-03-15_14-05-09.txt"}));
  EXPECT_EQ(listing.refused,
            (std::vector<std::string>{"a_A_2008-03-15_14-05-09.txt", "e_A_2008-03-15_14-05-09.txt"}));
  EXPECT_EQ(listing.unknown_outcome, std::vector<std::string>{"b_A_2008-03-15_14-05-09.txt"});
  EXPECT_EQ(listing.accepted_not_archived, std::vector<std::string>{"c_A_2008-03-15_14-05-09.txt"});
  EXPECT_EQ(listing.changed_after_sending, std::vector<std::string>{"d.txt"});
}

}  // namespace
}  // namespace tolva
