/*
 * Tests the store through its public methods and through the files it leaves on disk. A restart is
 * played by opening a second OrderStore on the same ScratchDir, so whatever the second one knows
 * must have come from the files. Other tests put damaged, stray or missing files in place before
 * opening the store, to show what Load repairs, ignores or refuses.
 */
#include "testserver/order_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testserver/scratch_dir.h"
#include "testserver/text.h"

namespace tolva::testserver {
namespace {

namespace fs = std::filesystem;

// Names are relative to dir and sorted, because directory iteration has no fixed order and the
// result is compared with a literal list.
std::vector<std::string> FilesBelow(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StateValueTest, EscapesOnlyWhatWouldBreakALine) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  // The NUL row gives its length, 3, because a plain literal would end at the NUL and leave only
  // "x".
  const Case cases[] = {
      {"ITEM 100 2", "ITEM 100 2"},
      {"50%", "50%25"},
      {"a\r\nb", "a%0D%0Ab"},
      {std::string("x\0y", 3), "x%00y"},
      {"%0D", "%250D"},  // a literal percent sequence survives
      {"a=b+c", "a=b+c"},
      {"\xe9", "\xe9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeStateValue(c.value), c.escaped);
    EXPECT_EQ(UnescapeStateValue(c.escaped), c.value);
  }
}

TEST(OrderStoreTest, ARestartKeepsOrdersConfirmationsAndReceipts) {
  ScratchDir dir;
  // These lines try what a line-based file could lose: line breaks inside a value, a percent sign,
  // a trailing blank and a value of blanks only.
  const std::vector<std::string> odd_lines = {"ITEM 1 2", "CR\rLF\nINSIDE", "100% ", "  "};
  Document first_confirmation;
  {
    OrderStore store(dir.path());
    EXPECT_EQ(store.AddOrder("4711", {"ITEM 100 2"}, " 100 2"), 1001);
    EXPECT_EQ(store.AddOrder("x=y", odd_lines, "    100%"), 1002);
    first_confirmation = store.FindOrder(1001)->confirmation;
    store.MarkConfirmationReceived(1001);
    store.MarkPromotionReceived("0042");
    store.MarkDeliveryNoteReceived(815, "20080315");
  }
  // The first store is gone by now, so this one starts from the files alone.
  OrderStore store(dir.path());
  ASSERT_NE(store.FindOrder(1002), nullptr);
  const StoredOrder& second = *store.FindOrder(1002);
  EXPECT_EQ(second.dealer_order_number, "x=y");
  EXPECT_EQ(second.lines, odd_lines);
  EXPECT_EQ(second.checksum2, "    100%");
  EXPECT_EQ(store.FindOrder(1001)->confirmation.lines, first_confirmation.lines);
  EXPECT_EQ(store.FindOrder(1001)->confirmation.check_text, first_confirmation.check_text);
  EXPECT_TRUE(store.ConfirmationReceived(1001));
  EXPECT_FALSE(store.ConfirmationReceived(1002));
  EXPECT_EQ(store.NextUnreceivedConfirmation(), 1002);
  EXPECT_TRUE(store.PromotionReceived("0042"));
  // Promotion ids are compared as text, so leading zeros count.
  EXPECT_FALSE(store.PromotionReceived("42"));
  EXPECT_TRUE(store.DeliveryNoteReceived(815, "20080315"));
  EXPECT_FALSE(store.DeliveryNoteReceived(815, "20080316"));
  // The numbering goes on from the highest order loaded, 1002.
  EXPECT_EQ(store.AddOrder("4712", {"NEXT"}, "    NEXT"), 1003);
}

TEST(OrderStoreTest, WritesReadableFilesAndLeavesNoTemporaryOnes) {
  ScratchDir dir;
  OrderStore store(dir.path());
  store.AddOrder("4711", {"ITEM 100 2", "TOTAL 1"}, " TOTAL 1");
  store.MarkConfirmationReceived(1001);
  store.MarkPromotionReceived("7");
  // Comparing the complete list also shows that no temporary file stayed behind.
  EXPECT_EQ(
      FilesBelow(dir.path() / "state"),
      (std::vector<std::string>{"confirmations/1001.txt", "orders/1001.txt", "received.txt"}));
  EXPECT_EQ(ReadWholeFile((dir.path() / "state/orders/1001.txt").string()),
            "systemordernumber=1001\ndealerordernumber=4711\nchecksum1=2\nchecksum2= TOTAL 1\n"
            "line1=ITEM 100 2\nline2=TOTAL 1\n");
  EXPECT_EQ(ReadWholeFile((dir.path() / "state/received.txt").string()),
            "confirmation 1001\npromotion 7\n");
  std::string confirmation = *ReadWholeFile((dir.path() / "state/confirmations/1001.txt").string());
  EXPECT_EQ(confirmation.rfind("ORDER CONFIRMATION\r\n", 0), 0u);
  EXPECT_EQ(confirmation.substr(confirmation.size() - 2), "\r\n");
}

TEST(OrderStoreTest, RebuildsAMissingConfirmationAndIgnoresLeftOvers) {
  ScratchDir dir;
  Document built;
  {
    OrderStore store(dir.path());
    store.AddOrder("4711", {"ITEM 100 2"}, " 100 2");
    built = store.FindOrder(1001)->confirmation;
  }
  // With its order file still there, the confirmation must be built again from the order's own
  // data.
  fs::remove(dir.path() / "state/confirmations/1001.txt");
  dir.Write("state/orders/1002.txt.tmp", "half written");  // a crash during a write
  dir.Write("state/confirmations/1002.txt", "STRAY\r\n");  // a crash between two writes
  OrderStore store(dir.path());
  ASSERT_NE(store.FindOrder(1001), nullptr);
  EXPECT_EQ(store.FindOrder(1001)->confirmation.lines, built.lines);
  EXPECT_TRUE(fs::exists(dir.path() / "state/confirmations/1001.txt"));
  EXPECT_EQ(store.FindOrder(1002), nullptr);
  // Only order files count for the numbering, so the stray confirmation does not use up 1002, and
  // AddOrder replaces it.
  EXPECT_EQ(store.AddOrder("4712", {"NEW"}, "     NEW"), 1002);
  EXPECT_NE(store.FindOrder(1002)->confirmation.lines.front(), "STRAY");
}

TEST(OrderStoreTest, RefusesToStartOnABrokenOrderFile) {
  ScratchDir dir;
  // The file lacks its systemordernumber line, so the exception from ParseOrderFile must leave the
  // constructor.
  dir.Write("state/orders/1001.txt", "dealerordernumber=4711\n");
  EXPECT_THROW(OrderStore{dir.path()}, std::runtime_error);
}

}  // namespace
}  // namespace tolva::testserver
