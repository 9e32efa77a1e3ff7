/*
 * Exercises OrderJournal both as text and as a file: Format and Parse are checked against each
 * other and against records built by hand, while Load and the changing calls work on a journal in
 * a temporary directory. Where survival matters, one journal object is let go and a second one
 * loads the same path, so that what is compared came from the file and not from memory. The fault
 * hook of TestEnv is told the name and place of a call; the tests use it to log the calls, which
 * counts appends and syncs, or to throw, which plays a full disk.
 */
#include "orders/order_journal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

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

// The order name is the name passed in, also where a test passes a time-stamped one, so these
// entries stand for the journal's bookkeeping and not for what a real set-aside order would hold.
// The values follow the order of Entry's members.
Entry Accepted(const std::string& name, std::string_view content, int32_t number) {
  return {State::kAccepted, name, name, static_cast<int64_t>(content.size()), ContentHash(content), number, 0, {}};
}

// The 2 is the format that Format writes; the tests below that spell out a header ending in 1 feed
// the earlier format.
const std::string kHeader = "TolvaClient order journal 2\n";

// A record as the journal appends it, its check value made over its text.
std::string Record(const std::string& text) {
  // Sixteen hex digits and the terminating NUL. The hash covers the text alone, without the blank
  // before the check value or the line end, so a test can give a malformed record a check value
  // that matches.
  char check[17];
  std::snprintf(check, sizeof check, "%016llx", static_cast<unsigned long long>(ContentHash(text)));
  return text + " " + check + "\n";
}

TEST(OrderJournalTest, EveryEntryAndAnyNameSurvivesTheFile) {
  // One entry for each state, two for 4712_A.txt, and a last one whose name holds a line end, a
  // percent sign, a tab, a control byte and a UTF-8 letter, which would break a format of lines
  // and blanks if they were written as they are.
  const std::vector<Entry> entries = {
      {State::kRecorded, "4711_A.txt", "4711_A.txt", 17, 0x0123456789abcdefULL, 0, 0, {}},
      Accepted("4712_A.txt", "ITEM 1\r\n", 1002),
      {State::kArchiveNamed, "4712_A.txt", "4712_A.txt", 8, 7, 1002, 0, "4712_A_2008-03-15_14-05-09.txt"},
      {State::kUnknown, "4713 A_2008-03-15_14-05-09.txt", "4713 A.txt", 0, ~0ULL, 0, 0, {}},
      {State::kRefused, "x.txt.old_A_2008-03-15_14-05-09.txt", "x.txt.old_A.txt", 3, 1, 0, 0, {}},
      {State::kAcceptedNotArchived, "4715_A_2008-03-15_14-05-09.txt", "4715_A.txt", 3, 1, 1005, 0, {}},
      {State::kChangedAfterSending, "4716_A_2008-03-15_14-05-09.txt", "4716_A.txt", 3, 1, 1006, 0, {}},
      {State::kLeft, "4714_A.txt", "4714_A.txt", 0, 0, 0, 1205586309, {}},
      {State::kResend, "4717_A.txt", "4717_A.txt", 3, 1, 0, 0, {}},
      {State::kRecorded, std::string("odd\r\n%20\t\x7F\xC3\xA4_A.txt"), std::string("odd\r\n%20\t\x7F\xC3\xA4_A.txt"),
       5, 1, -1, 0, {}},
  };
  const std::string text = OrderJournal::Format(entries);
  // Ten records and the header make eleven line ends. The odd name holds one of its own and is
  // written twice, as name and as order name, so an unescaped one would raise the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;
  // The two entries of 4712_A.txt: the later one is what stands.
  std::vector<Entry> standing = entries;
  // Drops the accepted entry at index 1; the archive-named one after it replaces it and accounts
  // for the single finished record expected below.
  standing.erase(standing.begin() + 1);
  OrderJournal::Parsed parsed = OrderJournal::Parse(text, "j");
  // Both sides are sorted, so the order in which Parse returns entries is not part of this check.
  // Names are unique by now, which makes sorting by name enough.
  std::sort(parsed.entries.begin(), parsed.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::sort(standing.begin(), standing.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  EXPECT_EQ(parsed.entries, standing);
  EXPECT_EQ(parsed.finished_records, 1u);
  EXPECT_TRUE(OrderJournal::Parse(OrderJournal::Format({}), "j").entries.empty());
}

TEST(OrderJournalTest, ADamagedJournalIsReportedNamingTheFileAndTheLine) {
  // The blanks at the end matter: they delimit two empty fields before the check value. The case
  // below with one blank fewer is a record with a field missing, although its check value matches.
  const std::string good = Record("accepted 4711_A.txt 4711_A.txt 8 0123456789abcdef 1001 0  ");
  const std::pair<std::string, const char*> cases[] = {
      {"", "it does not begin with its header."},
      {"TolvaClient order journal 3\n" + good, "it does not begin with its header."},
      {kHeader + good.substr(0, 30) + "\n" + good, "line 2 cannot be read."},
      {kHeader + good + "\n" + good, "line 3 cannot be read."},
      {kHeader + Record("sent 4711_A.txt 4711_A.txt 8 0123456789abcdef 1001 0  ") + good, "line 2 cannot be read."},
      {kHeader + Record("accepted 4711_A.txt 4711_A.txt -8 0123456789abcdef 1001 0  ") + good, "line 2 cannot be read."},
      {kHeader + Record("accepted 4711_A.txt 4711_A.txt 8 0123456789abcde 1001 0  ") + good, "line 2 cannot be read."},
      {kHeader + Record("accepted 4711%2_A.txt 4711_A.txt 8 0123456789abcdef 1001 0  ") + good,
       "line 2 cannot be read."},
      {kHeader + Record("accepted 4711_A.txt 4711_A.txt 8 0123456789abcdef 99999999999 0  ") + good,
       "line 2 cannot be read."},
      {kHeader + Record("accepted 4711_A.txt 4711_A.txt 8 0123456789abcdef 1001 0 ") + good, "line 2 cannot be read."},
      // One changed byte: the check value tells it.
      {kHeader + "accepted 4711_A.txt 4711_A.txt 9" + good.substr(31) + good, "line 2 cannot be read."},
      // The format before: one line per entry.
      {"TolvaClient order journal 1\naccepted 4711_A.txt 4711_A.txt 8 0123456789abcdef 1001 0", "its last line is incomplete."},
      {"TolvaClient order journal 1\nsent 4711_A.txt 4711_A.txt 8 0123456789abcdef 1001 0\n", "line 2 cannot be read."},
  };
  for (const auto& [text, why] : cases) {
    try {
      OrderJournal::Parse(text, "/var/log/tolva/TolvaClient.journal");
      // Reached only when Parse returns; without it, a damaged text that was accepted would pass
      // unnoticed.
      ADD_FAILURE() << "read " << ::testing::PrintToString(text);
    } catch (const EJournalDamaged& e) {
      EXPECT_EQ(std::string(e.what()),
                "The order journal \"" + PathText("/var/log/tolva/TolvaClient.journal") + "\" is damaged: " + why);
    }
  }
}

// A kill while a record was appended leaves part of it: it was never synced,
// so no step it would tell was taken. It is passed over, named, and the
// journal is written anew so that the next record does not follow it.
TEST(OrderJournalTest, ATornLastRecordIsPassedOverAndNamed) {
  const std::string good = Record("accepted 4711_A.txt 4711_A.txt 8 0123456789abcdef 1001 0  ");
  // Three ways a last record can be bad: cut after 20 bytes, whole but for its line end, and a
  // complete line whose check value does not match its text.
  const std::string torn_cases[] = {good.substr(0, 20), good.substr(0, good.size() - 1),
                                    "accepted 4712_A.txt 4712_A.txt 8 0123456789abcdef 1002 0   0000000000000000\n"};
  for (const std::string& torn : torn_cases) {
    TempDir dir;
    TestEnv env(dir.path() + "TolvaClient");
    const std::string path = dir.path() + "TolvaClient.journal";
    WriteTextFile(path, kHeader + good + torn);
    {
      OrderJournal journal(&env, path);
      journal.Load();
      // The torn record is told without its line end. The first two cases have none, so find gives
      // npos and substr keeps the whole text.
      EXPECT_EQ(journal.TornRecord(), torn.substr(0, torn.find('\n'))) << torn;
      ASSERT_EQ(journal.Entries().size(), 1u);
      EXPECT_EQ(journal.Entries()[0].system_order_number, 1001);
      EXPECT_EQ(ReadTextFile(path), OrderJournal::Format(journal.Entries())) << "written anew";
      // Written after the torn record was cleared away. Were the remains still in the file, this
      // record would be glued to them and lost, and the second journal would still show
      // 4711_A.txt.
      journal.Remove("4711_A.txt");
    }
    OrderJournal reread(&env, path);
    reread.Load();
    EXPECT_TRUE(reread.Entries().empty());
    EXPECT_TRUE(reread.TornRecord().empty());
  }
}

// Installations have journals of the earlier format: read once, written anew.
TEST(OrderJournalTest, AJournalOfTheEarlierFormatIsConverted) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  const std::string path = dir.path() + "TolvaClient.journal";
  // Seven fields and no check value: this format knows no archive name, and its word for a
  // recorded order is "sending".
  WriteTextFile(path,
                "TolvaClient order journal 1\n"
                "sending 4711_A.txt 4711_A.txt 8 0123456789abcdef 0 0\n"
                "accepted 4712_A.txt 4712_A.txt 8 0123456789abcdef 1002 0\n"
                "unknown 4713_A_2008-03-15_14-05-09.txt 4713_A.txt 8 0123456789abcdef 0 0\n"
                "left 4714_A.txt 4714_A.txt 0 0000000000000000 0 1205586309\n");
  OrderJournal journal(&env, path);
  journal.Load();
  const std::vector<Entry> expected = {
      {State::kRecorded, "4711_A.txt", "4711_A.txt", 8, 0x0123456789abcdefULL, 0, 0, {}},
      {State::kAccepted, "4712_A.txt", "4712_A.txt", 8, 0x0123456789abcdefULL, 1002, 0, {}},
      {State::kUnknown, "4713_A_2008-03-15_14-05-09.txt", "4713_A.txt", 8, 0x0123456789abcdefULL, 0, 0, {}},
      {State::kLeft, "4714_A.txt", "4714_A.txt", 0, 0, 0, 1205586309, {}},
  };
  EXPECT_EQ(journal.Entries(), expected);
  // Load alone did this; no change was made to the journal in between.
  EXPECT_EQ(ReadTextFile(path), OrderJournal::Format(expected));
}

TEST(OrderJournalTest, ChangesAreOnDiskWhenTheCallReturnsAndAFailedWriteChangesNothing) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  const std::string path = dir.path() + "TolvaClient.journal";
  std::vector<std::string> calls;
  // Logs the calls on the journal's path, and each directory sync whatever its path, so that an
  // unwanted one would show up in the lists compared below.
  env.fault = [&](const std::string& call, const std::string& at) {
    if (at.find("journal") != std::string::npos || call == "SyncDirectory") calls.push_back(call);
  };
  auto writer = std::make_unique<OrderJournal>(&env, path);
  OrderJournal& journal = *writer;
  journal.Load();
  EXPECT_TRUE(journal.Entries().empty());
  journal.Put(OrderJournal::Entry::Recorded("4711_A.txt", "ITEM 1\r\n"));
  EXPECT_EQ(calls, (std::vector<std::string>{"SyncDirectory", "CreatePrivate"})) << "the journal made";
  calls.clear();
  journal.Put(Accepted("4711_A.txt", "ITEM 1\r\n", 1001));
  // Not durable: this append has no sync of its own and becomes durable with the sync of the
  // Replace that follows.
  journal.Put(Accepted("4712_A.txt", "ITEM 2\r\n", 1002), false);
  // The entry follows its file to a new name.
  journal.Replace("4712_A.txt", Accepted("4712_A_2008-03-15_14-05-09.txt", "ITEM 2\r\n", 1002));
  EXPECT_EQ(journal.Find("4712_A.txt"), nullptr);
  ASSERT_NE(journal.Find("4712_A_2008-03-15_14-05-09.txt"), nullptr);
  journal.Remove("4712_A_2008-03-15_14-05-09.txt");
  // A name without an entry writes nothing. The calls below therefore come from four changes:
  // append and sync, append alone, append and sync, append and sync.
  journal.Remove("not_there_A.txt");
  // Once the journal is there, a record is one append and one sync of the
  // file (none for a record that rides on the next), no directory sync.
  EXPECT_EQ(calls, (std::vector<std::string>{"AppendPrivate", "SyncPrivate", "AppendPrivate", "AppendPrivate",
                                             "SyncPrivate", "AppendPrivate", "SyncPrivate"}));
  const std::vector<Entry> written = journal.Entries();
  writer.reset();  // one journal object has the file at a time, as one run does

  OrderJournal reread(&env, path);
  reread.Load();
  ASSERT_EQ(reread.Entries().size(), 1u);
  // The recorded entry put first under this name is replaced by the accepted one, and 4712_A.txt
  // is gone under both its names.
  EXPECT_EQ(*reread.Find("4711_A.txt"), Accepted("4711_A.txt", "ITEM 1\r\n", 1001));
  EXPECT_TRUE(reread.Find("4711_A.txt")->Describes("ITEM 1\r\n"));
  // Both contents are eight bytes long, so it is the hash that tells them apart, not the size.
  EXPECT_FALSE(reread.Find("4711_A.txt")->Describes("ITEM 2\r\n"));

  // A full disk: the journal in memory stays what the file holds, and the
  // next record after a failed one writes the journal anew.
  env.fault = [](const std::string& call, const std::string&) {
    if (call == "AppendPrivate") throw EWriteError("Stream write error. No space left on device");
  };
  // Two failures in a row: the second call meets a journal whose last append already failed, and
  // it must fail just as cleanly, leaving 4711_A.txt in place.
  EXPECT_THROW(reread.Put(Accepted("4713_A.txt", "ITEM 3\r\n", 1003)), EWriteError);
  EXPECT_THROW(reread.Remove("4711_A.txt"), EWriteError);
  EXPECT_EQ(reread.Entries(), written);
  // Parsed rather than compared as text, since a failed append may leave part of a record, which
  // Parse passes over.
  EXPECT_EQ(OrderJournal::Parse(ReadTextFile(path), path).entries, written);
  env.fault = nullptr;
  reread.Put(Accepted("4713_A.txt", "ITEM 3\r\n", 1003));
  EXPECT_EQ(ReadTextFile(path), OrderJournal::Format(reread.Entries()));
}

// The entries a run archived are finished together: one append, one sync.
TEST(OrderJournalTest, EntriesFinishedTogetherCostOneAppendAndOneSync) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  const std::string path = dir.path() + "TolvaClient.journal";
  std::vector<std::string> calls;
  {
    OrderJournal journal(&env, path);
    journal.Load();
    for (int i = 1; i <= 4; ++i) journal.Put(Accepted("471" + std::to_string(i) + "_A.txt", "ITEM\r\n", 1000 + i));
    // Set only after the four entries are in, so that the list holds the calls of RemoveAll alone.
    env.fault = [&](const std::string& call, const std::string& at) {
      if (at.find("journal") != std::string::npos || call == "SyncDirectory") calls.push_back(call);
    };
    // The names are out of order and one has no entry; the two entries that stay keep their order.
    journal.RemoveAll({"4713_A.txt", "4711_A.txt", "not_there_A.txt"});
    EXPECT_EQ(calls, (std::vector<std::string>{"AppendPrivate", "SyncPrivate"}));
    EXPECT_EQ(journal.Entries(), (std::vector<Entry>{Accepted("4712_A.txt", "ITEM\r\n", 1002),
                                                     Accepted("4714_A.txt", "ITEM\r\n", 1004)}));
    calls.clear();
    journal.RemoveAll({"not_there_A.txt"});
    EXPECT_TRUE(calls.empty()) << "nothing to finish, nothing written";
    env.fault = nullptr;
  }
  OrderJournal reread(&env, path);
  reread.Load();
  EXPECT_EQ(reread.Entries(), (std::vector<Entry>{Accepted("4712_A.txt", "ITEM\r\n", 1002),
                                                  Accepted("4714_A.txt", "ITEM\r\n", 1004)}));
}

// Finished records are dropped once they outnumber the live ones.
TEST(OrderJournalTest, FinishedRecordsAreDroppedWhenTheyOutnumberTheLiveOnes) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  const std::string path = dir.path() + "TolvaClient.journal";
  std::vector<Entry> written;
  {
    OrderJournal journal(&env, path);
    journal.Load();
    journal.Put(Accepted("4711_A.txt", "ITEM 1\r\n", 1001));
    // Makes 41 records with the one before the loop, of which a single entry is still live at the
    // end.
    for (int i = 0; i < 20; ++i) {
      journal.Put(OrderJournal::Entry::Recorded("4712_A.txt", "ITEM 2\r\n"));
      journal.Remove("4712_A.txt");
    }
    written = journal.Entries();
  }
  // Appending did not shorten the file: it still holds the finished records, and it is the next
  // Load that drops them.
  EXPECT_NE(ReadTextFile(path), OrderJournal::Format(written));
  OrderJournal reread(&env, path);
  reread.Load();
  EXPECT_EQ(reread.Entries(), written);
  EXPECT_EQ(ReadTextFile(path), OrderJournal::Format(written));
}

#ifndef _WIN32
// Created for its owner alone, whatever the umask: a member of the group
// could otherwise forge an order's state.
TEST(OrderJournalTest, TheJournalIsItsOwnersAloneWhateverTheUmask) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  const std::string path = dir.path() + "TolvaClient.journal";
  // With a mask of 0 the system takes no permission bits away, so a mode of owner read and write
  // must come from the journal's own call. The mask belongs to the whole process and is put back
  // before the check, so that it does not leak into other tests.
  const mode_t old_umask = ::umask(0);
  OrderJournal journal(&env, path);
  journal.Load();
  journal.Put(Accepted("4711_A.txt", "ITEM 1\r\n", 1001));
  ::umask(old_umask);
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

// A journal of an earlier Windows client has its names in the ANSI code
// page: an accepted order in it still finds its file, and is never sent again.
TEST(OrderJournalTest, NamesOfAnEarlierWindowsClientStillFindTheirFiles) {
  TempDir dir;
  TestEnv env(dir.path() + "TolvaClient");
  const std::string path = dir.path() + "TolvaClient.journal";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(ContentHash("ITEM 1\r\n")));
  // The byte FC is the u with two dots in Windows code page 1252; the bytes C3 BC are the same
  // letter in UTF-8. An entry kept under the wrong spelling would not be found by the order run,
  // which would then take the file for a new order.
  WriteTextFile(path, std::string("TolvaClient order journal 1\naccepted M\xFCller_A.txt M\xFCller_A.txt 8 ") + hash +
                          " 1001 0\n");
  OrderJournal journal(&env, path);
  journal.Load();
#ifdef _WIN32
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
  // The file behind the link is a well-formed journal, so the link is the only reason left for
  // Load to raise.
  WriteTextFile(dir.path() + "elsewhere", OrderJournal::Format({Accepted("4711_A.txt", "ITEM 1\r\n", 1001)}));
  std::filesystem::create_symlink(dir.path() + "elsewhere", dir.path() + "TolvaClient.journal");
  OrderJournal journal(&env, dir.path() + "TolvaClient.journal");
  EXPECT_THROW(journal.Load(), EJournalDamaged);
}
#endif

}  // namespace
}  // namespace tolva
