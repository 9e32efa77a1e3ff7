/*
 * Checks the journal's text format and its behaviour on disk. The first tests pass entries through
 * Format and Parse in memory, with unusual names and with damaged lines. The later ones work on a
 * file in a temporary directory and read it back through a second journal or through Parse, so
 * that they see what was written and not just what the first object remembers. A fault set in the
 * test environment stands for a full disk.
 */
#include "orders/order_journal.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/temp_dir.h"
#include "tests/test_env.h"

namespace tolva {
namespace {

using State = OrderJournal::State;
using Entry = OrderJournal::Entry;
using testing::ReadTextFile;
using testing::TempDir;
using testing::TestEnv;
using testing::WriteTextFile;

// The entry as it stands after the server's answer: size and hash are taken from content, as
// Sending takes them, so the two can be compared.
Entry Accepted(const std::string& name, std::string_view content, int32_t number) {
  return {State::kAccepted, name, name, static_cast<int64_t>(content.size()), ContentHash(content), number, 0};
}

TEST(OrderJournalTest, EveryEntryAndAnyNameSurvivesTheFile) {
  // Covers the edges of each field: a hash of 0 or 1 has to be padded to 16 digits, ~0ULL fills
  // them all, and the order number may be negative. The odd name holds a line end, a tab and a
  // literal "%20", which must come back as those three characters and not as a blank.
  const std::vector<Entry> entries = {
      {State::kSending, "4711_A.txt", "4711_A.txt", 17, 0x0123456789abcdefULL, 0, 0},
      Accepted("4712_A.txt", "ITEM 1\r\n", 1002),
      {State::kUnknown, "4713 A_2008-03-15_14-05-09.txt", "4713 A.txt", 0, ~0ULL, 0, 0},
      {State::kLeft, "4714_A.txt", "4714_A.txt", 0, 0, 0, 1205586309},
      {State::kSending, std::string("odd\r\n%20\t\x7F\xC3\xA4_A.txt"), std::string("odd\r\n%20\t\x7F\xC3\xA4_A.txt"), 5,
       1, -1, 0},
  };
  const std::string text = OrderJournal::Format(entries);
  // One header and five entries make six line ends, so the CR LF inside the odd name was escaped
  // and did not start a new line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
  EXPECT_EQ(OrderJournal::Parse(text, "j"), entries);
  EXPECT_TRUE(OrderJournal::Parse(OrderJournal::Format({}), "j").empty());
}

TEST(OrderJournalTest, ADamagedJournalIsReportedNamingTheFileAndTheLine) {
  const std::string header = "TolvaClient order journal 1\n";
  const std::string good = "accepted 4711_A.txt 4711_A.txt 8 0123456789abcdef 1001 0\n";
  const std::pair<std::string, const char*> cases[] = {
      {"", "it does not begin with its header."},
      {"TolvaClient order journal 2\n" + good, "it does not begin with its header."},
      {header + good.substr(0, 30), "its last line is incomplete."},
      {header + good + "\n", "line 3 cannot be read."},
      {header + "sent 4711_A.txt 4711_A.txt 8 0123456789abcdef 1001 0\n", "line 2 cannot be read."},
      {header + "accepted 4711_A.txt 4711_A.txt -8 0123456789abcdef 1001 0\n", "line 2 cannot be read."},
      {header + "accepted 4711_A.txt 4711_A.txt 8 0123456789abcde 1001 0\n", "line 2 cannot be read."},
      {header + "accepted 4711_A.txt 4711_A.txt 8 0123456789abcdeg 1001 0\n", "line 2 cannot be read."},
      {header + "accepted 4711_A.txt 4711_A.txt 8 0123456789abcdef 1001 0 x\n", "line 2 cannot be read."},
      {header + "accepted 4711%2_A.txt 4711_A.txt 8 0123456789abcdef 1001 0\n", "line 2 cannot be read."},
      {header + "accepted 4711_A.txt 4711_A.txt 8 0123456789abcdef 99999999999 0\n", "line 2 cannot be read."},
  };
  for (const auto& [text, why] : cases) {
    try {
      OrderJournal::Parse(text, "/var/log/tolva/TolvaClient.journal");
      // Reached only if Parse accepted the damaged text.
      ADD_FAILURE() << "read " << ::testing::PrintToString(text);
    } catch (const EJournalDamaged& e) {
      EXPECT_EQ(std::string(e.what()),
                "The order journal \"" + PathText("/var/log/tolva/TolvaClient.journal") + "\" is damaged: " + why);
    }
  }
}

TEST(OrderJournalTest, ChangesAreOnDiskWhenTheCallReturnsAndAFailedWriteChangesNothing) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  const std::string path = dir.path() + "TolvaClient.journal";
  OrderJournal journal(&env, path);
  // The file does not exist yet, which must load as an empty journal and not raise.
  journal.Load();
  EXPECT_TRUE(journal.Entries().empty());
  journal.Put(OrderJournal::Entry::Sending("4711_A.txt", "ITEM 1\r\n"));
  // Same name as the entry before it, so it replaces that one; this is why a single entry is left
  // at the end.
  journal.Put(Accepted("4711_A.txt", "ITEM 1\r\n", 1001));
  journal.Put(Accepted("4712_A.txt", "ITEM 2\r\n", 1002));
  // The entry follows its file to a new name.
  journal.Replace("4712_A.txt", Accepted("4712_A_2008-03-15_14-05-09.txt", "ITEM 2\r\n", 1002));
  EXPECT_EQ(journal.Find("4712_A.txt"), nullptr);
  ASSERT_NE(journal.Find("4712_A_2008-03-15_14-05-09.txt"), nullptr);
  journal.Remove("4712_A_2008-03-15_14-05-09.txt");
  journal.Remove("not_there_A.txt");

  // A second object on the same path knows only what the file holds, so it shows that each change
  // was written.
  OrderJournal reread(&env, path);
  reread.Load();
  ASSERT_EQ(reread.Entries().size(), 1u);
  EXPECT_EQ(*reread.Find("4711_A.txt"), Accepted("4711_A.txt", "ITEM 1\r\n", 1001));
  EXPECT_TRUE(reread.Find("4711_A.txt")->Describes("ITEM 1\r\n"));
  EXPECT_FALSE(reread.Find("4711_A.txt")->Describes("ITEM 2\r\n"));

  // A full disk: the journal in memory stays what the file holds.
  env.fault = [](const std::string& call, const std::string&) {
    if (call == "Append") throw EWriteError("Stream write error. No space left on device");
  };
  EXPECT_THROW(reread.Put(Accepted("4713_A.txt", "ITEM 3\r\n", 1003)), EWriteError);
  // Removing writes the file too, so it fails in the same way and the entry has to stay.
  EXPECT_THROW(reread.Remove("4711_A.txt"), EWriteError);
  EXPECT_EQ(reread.Entries(), journal.Entries());
  EXPECT_EQ(OrderJournal::Parse(ReadTextFile(path), path), journal.Entries());
}

// A journal of an earlier Windows client has its names in the ANSI code
// page: an accepted order in it still finds its file, and is never sent again.
TEST(OrderJournalTest, NamesOfAnEarlierWindowsClientStillFindTheirFiles) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  const std::string path = dir.path() + "TolvaClient.journal";
  // Format escapes only control bytes, blanks, '%' and 0x7F, so the byte 0xFC goes into the file
  // as it is.
  WriteTextFile(path, OrderJournal::Format({Accepted("M\xFCller_A.txt", "ITEM 1\r\n", 1001)}));
  OrderJournal journal(&env, path);
  journal.Load();
#ifdef _WIN32
  // The single byte 0xFC is read as the letter it stands for in the ANSI code page and held as the
  // two UTF-8 bytes C3 BC.
  const std::string name = "M\xC3\xBCller_A.txt";
#else
  const std::string name = "M\xFCller_A.txt";  // names are bytes
#endif
  ASSERT_NE(journal.Find(name), nullptr);
  EXPECT_EQ(journal.Find(name)->system_order_number, 1001);
}

#ifndef _WIN32
TEST(OrderJournalTest, AJournalThatIsALinkIsNotReadThroughIt) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  // The target is a valid journal, so the exception below can come only from the link and not from
  // the content.
  WriteTextFile(dir.path() + "elsewhere", OrderJournal::Format({Accepted("4711_A.txt", "ITEM 1\r\n", 1001)}));
  std::filesystem::create_symlink(dir.path() + "elsewhere", dir.path() + "TolvaClient.journal");
  OrderJournal journal(&env, dir.path() + "TolvaClient.journal");
  // Refusing the link makes the open fail, and Load reports that failure as a damaged journal
  // instead of treating the journal as empty.
  EXPECT_THROW(journal.Load(), EJournalDamaged);
}
#endif

}  // namespace
}  // namespace tolva
