// The client killed (SIGKILL) at many moments of a run: no order is lost, no
// archive copy is partial, no downloaded document shows under its final name
// before it is complete, and the runs after it send no order twice.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orders/order_journal.h"
#include "tests/process.h"
#include "tests/client_run.h"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kOrders = 5;
constexpr int kKillPoints = 24;
// Each answer waits this long, so that a run without the settle wait lasts
// about half a second.
constexpr auto kAnswerDelay = 20ms;
// Whether a run first waits for its order files to settle (two seconds, in
// which a kill finds nothing begun), or starts on them at once, so that the
// kill moments spread over the work.
enum class SettleWait { kKept, kOff };

struct OrderFile {
  std::string name;  // e.g. 1001_A.txt
  std::string content;
};

std::vector<OrderFile> Orders() {
  std::vector<OrderFile> orders;
  for (int n = 1001; n < 1001 + kOrders; ++n) {
    std::string body;
    for (int line = 1; line <= 40; ++line) body += "ITEM " + std::to_string(n * 100 + line) + " 1\r\n";
    orders.push_back({std::to_string(n) + "_A.txt", body + "TOTAL 000" + std::to_string(n) + "\r\n"});
  }
  return orders;
}

// Every document the server hands out, by the final name it gets in download/.
std::map<std::string, std::string> ServedDocuments() {
  std::map<std::string, std::string> documents;
  for (int32_t number = 815; number < 815 + kOrders; ++number) {
    documents[std::to_string(number) + ".txt"] = SavedDocument(ConfirmationLines(number));
  }
  documents["900.txt"] = SavedDocument(ConfirmationLines(900));
  documents["PR7.txt"] = SavedDocument({"PROMOTION 7", "VALID UNTIL 2008-03-31 #7"});
  documents["DN815_2008-03-15.txt"] = SavedDocument({"DELIVERY NOTE 815", "PARCELS 0000000000815"});
  return documents;
}

// An installation with the orders in upload/ and a server, slow unless told
// otherwise, that also offers a further confirmation, a promotion and a
// delivery note. TOLVA_KILL_CLIENT names another build of the client to run
// instead, for a comparison.
class ClientRun {
 public:
  explicit ClientRun(std::chrono::milliseconds answer_delay = kAnswerDelay, SettleWait settle = SettleWait::kKept) {
    if (const char* other = std::getenv("TOLVA_KILL_CLIENT")) {
      std::filesystem::copy_file(other, client_.Path("TolvaClient"), std::filesystem::copy_options::overwrite_existing);
    }
    server_.DelayAnswers(answer_delay);
    server_.OfferConfirmations({900});
    server_.OfferPromotions({{"7", {"PROMOTION 7", "VALID UNTIL 2008-03-31 #7"}}});
    server_.OfferNotes({{"815", "20080315", {"DELIVERY NOTE 815", "PARCELS 0000000000815"}}});
    client_.WriteSettings(server_.port(), settle == SettleWait::kOff ? "FileSettleSeconds=0\r\n" : "");
    for (const OrderFile& order : Orders()) WriteTextFile(client_.Path("upload/" + order.name), order.content);
  }

  void Start() {
    started_ = Clock::now();
    child_ = std::make_unique<ChildProcess>(client_.Argv({"A", "-PROMO", "-DN"}), client_.Path("stdout.txt"),
                                            client_.Path("stderr.txt"));
  }
  Clock::time_point started() const { return started_; }
  void Kill(int signal_number = SIGKILL) { child_->Kill(signal_number); }
  ProcessExit Wait() { return child_->Wait(20s); }
  const ClientInstall& client() const { return client_; }
  // How often the server received each order, by dealer order number.
  std::map<std::string, int> UploadsPerOrder() const {
    std::map<std::string, int> uploads;
    const std::string key = "dealerordernumber=";
    for (const std::string& call : server_.Calls()) {
      if (call.rfind("up |", 0) != 0) continue;
      size_t at = call.find(key) + key.size();
      ++uploads[call.substr(at, call.find(' ', at) - at)];
    }
    return uploads;
  }

 private:
  ScriptedOrderServer server_;
  ClientInstall client_;
  std::unique_ptr<ChildProcess> child_;
  Clock::time_point started_;
};

bool EndsInTxt(const std::string& name) { return name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0; }
bool IsTemporary(const std::string& name) { return !name.empty() && name[0] == '.' && !EndsInTxt(name); }

// The name an order file such as 1001_A.txt is archived or set aside under.
bool IsStampedNameOf(const std::string& stamped, const std::string& order) {
  return IsStampedName(stamped, order.substr(0, order.size() - 4));
}

bool IsSetAsideOrder(const std::string& name) {
  for (const OrderFile& order : Orders()) {
    if (IsStampedNameOf(name, order.name)) return true;
  }
  return false;
}

// The dealer order number an order file is sent with: 1001 for 1001_A.txt.
std::string DealerNumber(const OrderFile& order) { return order.name.substr(0, order.name.find('_')); }

constexpr char kJournal[] = "TolvaClient.journal";
// The journal's entries as state and name ("unknown", "1001_A_<stamp>.txt");
// a journal that cannot be read has none (the check of what was left says so).
std::vector<std::pair<std::string, std::string>> JournalEntries(const std::string& journal) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (journal.empty()) return entries;
  try {
    for (const OrderJournal::Entry& entry : OrderJournal::Parse(journal, kJournal).entries) {
      const std::string record = ::testing::PrintToString(entry);
      entries.emplace_back(record.substr(0, record.find(' ')), entry.name);
    }
  } catch (const EJournalDamaged&) {
  }
  return entries;
}

// What the installation holds and a run writes beside the client: its log,
// the log's run lock, the output the test keeps, the journal, and the
// working directories.
bool IsInstallationFile(const std::string& name) {
  static const std::vector<std::string> kNames = {
      kClientExecutable, "TolvaMessages.dat", "TolvaSettings.properties", "TolvaClient.properties", "run.log",
      "run.log.lock",    "stdout.txt",        "stderr.txt",               kJournal,                 "upload",
      "archive",         "download",          kJournal + std::string(".swept")};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

struct WhatWasLeft {
  int archived = 0;   // orders with a copy in archive/
  int set_aside = 0;  // orders renamed in upload/ to a time-stamped name
  int waiting = 0;    // orders still in upload/ under their own names
  int lost = 0;       // orders in none of these places
};

// What one run left behind, checked against the promises that hold at any
// moment: each order whole in upload/ under its name, set aside there under
// a time-stamped name, or archived; no partial archive copy or document; the
// journal whole, or a temporary of a journal write cut short.
WhatWasLeft ExpectNothingLostOrPartial(const ClientInstall& client) {
  const std::vector<OrderFile> orders = Orders();
  const std::map<std::string, std::string> served = ServedDocuments();
  auto upload = FileContents(client.Path("upload"));
  auto archive = FileContents(client.Path("archive"));
  auto download = FileContents(client.Path("download"));

  for (const auto& [name, content] : upload) {
    // The upload directory's lock and a settle marker, which a killed run leaves.
    if (IsTemporary(name)) continue;
    bool is_order = false;
    for (const OrderFile& order : orders) {
      is_order |= (name == order.name || IsStampedNameOf(name, order.name)) && content == order.content;
    }
    EXPECT_TRUE(is_order) << "upload/" << name << " is not a whole order under its own name or set aside";
  }
  WhatWasLeft left;
  for (const OrderFile& order : orders) {
    bool waiting = upload.count(order.name) != 0;
    bool set_aside = false, in_archive = false;
    for (const auto& [name, content] : upload) set_aside |= IsStampedNameOf(name, order.name);
    for (const auto& [name, content] : archive) in_archive |= IsStampedNameOf(name, order.name);
    EXPECT_TRUE(waiting || set_aside || in_archive) << order.name << " is lost";
    left.archived += in_archive;
    left.set_aside += set_aside;
    left.waiting += waiting;
    left.lost += !(waiting || set_aside || in_archive);
  }
  for (const auto& [name, content] : archive) {
    if (IsTemporary(name)) continue;
    bool whole = false;
    for (const OrderFile& order : orders) whole |= IsStampedNameOf(name, order.name) && content == order.content;
    EXPECT_TRUE(whole) << "archive/" << name << " is not a whole archived order";
  }
  for (const auto& [name, content] : download) {
    if (IsTemporary(name)) continue;
    auto document = served.find(name);
    EXPECT_TRUE(document != served.end() && content == document->second)
        << "download/" << name << " is not a whole served document";
  }
  for (const std::string& name : FileNames(client.Dir())) {
    EXPECT_TRUE(IsInstallationFile(name) || IsTemporary(name)) << name << " left beside the client";
  }
  // A kill while a record was appended may tear that last record, never another.
  std::string journal = ReadTextFile(client.Path(kJournal));
  if (!journal.empty()) {
    EXPECT_NO_THROW(OrderJournal::Parse(journal, kJournal)) << "damaged journal: " << journal;
  }
  return left;
}

struct Tally {
  int sent_twice = 0;        // orders the server received more than once
  int lost = 0;
  int unknown = 0;           // orders set aside as of unknown outcome
  int unknown_received = 0;  // of them, those the server had received
};

// After the runs that follow a kill have done all there is to do: no order
// waits in upload/, each one set aside is in the journal as of unknown
// outcome and nothing else is, and the server received no order twice.
Tally ExpectAllDoneAndNoneSentTwice(const ClientRun& run) {
  WhatWasLeft left = ExpectNothingLostOrPartial(run.client());
  EXPECT_EQ(left.waiting, 0) << "orders left in upload/ under their own names";
  const std::set<std::string> upload = FileNames(run.client().Path("upload"));
  std::vector<std::pair<std::string, std::string>> expected_journal;
  for (const std::string& name : upload) expected_journal.emplace_back("unknown", name);
  auto journal = JournalEntries(ReadTextFile(run.client().Path(kJournal)));
  std::sort(journal.begin(), journal.end());
  EXPECT_EQ(journal, expected_journal) << "the journal beyond the orders set aside as of unknown outcome";
  // The last run's listing names each with its kind.
  const std::string log = run.client().Log();
  for (const std::string& name : upload) {
    EXPECT_NE(log.find(" " + name + " (unknown outcome)"), std::string::npos) << name << " not listed as unknown";
  }
  for (const char* dir : {"archive", "download"}) {
    for (const auto& [name, content] : FileContents(run.client().Path(dir))) {
      EXPECT_FALSE(IsTemporary(name)) << dir << "/" << name << " left behind";
    }
  }
  Tally tally;
  tally.lost = left.lost;
  const std::map<std::string, int> uploads = run.UploadsPerOrder();
  for (const auto& [order, count] : uploads) {
    EXPECT_EQ(count, 1) << "order " << order << " was sent " << count << " times";
    tally.sent_twice += count > 1;
  }
  for (const OrderFile& order : Orders()) {
    bool set_aside = false;
    for (const std::string& name : upload) set_aside |= IsStampedNameOf(name, order.name);
    tally.unknown += set_aside;
    tally.unknown_received += set_aside && uploads.count(DealerNumber(order)) != 0;
  }
  return tally;
}

// Runs each installation again, side by side, until its work is done. The
// first run after a kill in the middle of an upload sets that order aside as
// of unknown outcome and stops there (with exit code 0, as for any failure
// the run reports); one more run sends the rest.
void RunAgainToTheEnd(const std::vector<ClientRun*>& runs) {
  auto set_aside = [](const ClientRun& run) {
    int count = 0;
    for (const std::string& name : FileNames(run.client().Path("upload"))) count += IsSetAsideOrder(name);
    return count;
  };
  auto waiting = [](const ClientRun& run) {
    int count = 0;
    for (const OrderFile& order : Orders()) {
      count += std::filesystem::exists(run.client().Path("upload/" + order.name));
    }
    return count;
  };
  std::vector<int> set_aside_before;
  for (ClientRun* run : runs) {
    set_aside_before.push_back(set_aside(*run));
    run->Start();
  }
  std::vector<ClientRun*> again;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]->Wait().exit_code, 0);
    if (waiting(*runs[i]) == 0) continue;
    EXPECT_GT(set_aside(*runs[i]), set_aside_before[i])
        << "the run after the kill left orders without setting one aside:\n"
        << LogWithoutTimes(runs[i]->client().Log());
    again.push_back(runs[i]);
  }
  for (ClientRun* run : again) run->Start();
  for (ClientRun* run : again) EXPECT_EQ(run->Wait().exit_code, 0);
}

TEST(KillTest, AKilledRunLosesNoOrderLeavesNoPartialFileAndTheNextRunsSendNoOrderTwice) {
  // A run left alone first: it gets everything through, and its length
  // spreads the kill points over a whole run.
  Seconds run_length{};
  {
    ClientRun run(kAnswerDelay, SettleWait::kOff);
    // What a run killed while saving leaves, which this run clears away.
    for (const char* dir : {"download/", "archive/"}) {
      WriteTextFile(run.client().Path(dir) + ".tolva-0123456789abcdef.tmp", "half a fi");
    }
    run.Start();
    ProcessExit exit = run.Wait();
    run_length = Clock::now() - run.started();
    ASSERT_TRUE(exit.exited);
    ASSERT_EQ(exit.exit_code, 0);
    EXPECT_EQ(ExpectNothingLostOrPartial(run.client()).archived, kOrders);
    EXPECT_EQ(FileContents(run.client().Path("upload")).size(), 0u);
    EXPECT_TRUE(JournalEntries(ReadTextFile(run.client().Path(kJournal))).empty());
    std::map<std::string, std::string> download = FileContents(run.client().Path("download"));
    EXPECT_EQ(download, ServedDocuments());
    for (const auto& [name, content] : FileContents(run.client().Path("archive"))) EXPECT_FALSE(IsTemporary(name));
  }

  // Every kill point has a run of its own, all started together; each run
  // is killed after its own delay. The installations are all made before the
  // first client starts, so that no client inherits a file being written.
  std::vector<std::unique_ptr<ClientRun>> runs;
  for (int i = 0; i < kKillPoints; ++i) runs.push_back(std::make_unique<ClientRun>(kAnswerDelay, SettleWait::kOff));
  for (auto& run : runs) run->Start();
  std::vector<Seconds> delays;
  for (int i = 0; i < kKillPoints; ++i) {
    delays.push_back(run_length * (i + 0.5) / kKillPoints);
    std::this_thread::sleep_until(runs[i]->started() + std::chrono::duration_cast<Clock::duration>(delays.back()));
    runs[i]->Kill();
    delays.back() = Clock::now() - runs[i]->started();  // as it happened, for the trace
  }
  bool killed_mid_upload = false;
  for (int i = 0; i < kKillPoints; ++i) {
    SCOPED_TRACE("killed after " + std::to_string(delays[i].count()) + " s");
    ProcessExit exit = runs[i]->Wait();
    EXPECT_FALSE(exit.timed_out);
    int archived = ExpectNothingLostOrPartial(runs[i]->client()).archived;
    killed_mid_upload |= exit.signal == SIGKILL && archived > 0 && archived < kOrders;
  }
  // Otherwise the kill points missed the run they are meant to interrupt.
  EXPECT_TRUE(killed_mid_upload);

  // The journal's own path: the next runs complete what each kill left, and
  // the server gets every order it received once only.
  std::vector<ClientRun*> killed;
  for (auto& run : runs) killed.push_back(run.get());
  RunAgainToTheEnd(killed);
  for (int i = 0; i < kKillPoints; ++i) {
    SCOPED_TRACE("the runs after the kill after " + std::to_string(delays[i].count()) + " s");
    ExpectAllDoneAndNoneSentTwice(*runs[i]);
  }
}

// A stop signal at any moment lets the post in hand finish, archives an
// accepted order, and ends the run before its next request; the next run then
// sends what is left, so no order reaches the server twice.
// The stop requests a scheduler or a person sends. On Windows that is
// Ctrl+Break, which ChildProcess::Kill sends for any signal but SIGKILL.
#ifdef _WIN32
constexpr int kStopSignals[] = {SIGINT};
std::string SignalName(int) { return "Ctrl+Break"; }
#else
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::string SignalName(int signal_number) { return strsignal(signal_number); }
#endif

TEST(KillTest, AStopSignalEndsTheRunAtASafePointAndNoOrderGoesTwice) {
  Seconds run_length{};
  {
    ClientRun run;
    run.Start();
    ASSERT_EQ(run.Wait().exit_code, 0);
    run_length = Clock::now() - run.started();
  }
  constexpr int kStopPoints = 12;
  struct Stopped {
    int signal_number;
    std::unique_ptr<ClientRun> run;
    Seconds delay{};
  };
  std::vector<Stopped> stops;
  for (int signal_number : kStopSignals) {
    for (int i = 0; i < kStopPoints; ++i) stops.push_back({signal_number, std::make_unique<ClientRun>()});
  }
  for (Stopped& stop : stops) stop.run->Start();
  for (size_t i = 0; i < stops.size(); ++i) {
    stops[i].delay = run_length * ((i % kStopPoints) + 0.5) / kStopPoints;
    std::this_thread::sleep_until(stops[i].run->started() +
                                  std::chrono::duration_cast<Clock::duration>(stops[i].delay));
    stops[i].run->Kill(stops[i].signal_number);
  }
  for (Stopped& stop : stops) {
    SCOPED_TRACE(SignalName(stop.signal_number) + " after " + std::to_string(stop.delay.count()) + " s");
    ProcessExit exit = stop.run->Wait();
    ExpectNothingLostOrPartial(stop.run->client());
    if (!exit.exited) {
      // A signal that comes while the process is still starting, before the
      // client watches for it, ends it as the system does: before anything
      // was read or sent.
      EXPECT_EQ(exit.signal, stop.signal_number);
      EXPECT_TRUE(stop.run->UploadsPerOrder().empty()) << "ended by the signal after it sent an order";
      continue;
    }
    EXPECT_TRUE(exit.exit_code == 0 || exit.exit_code == 1) << exit.exit_code;
    for (const char* dir : {"archive", "download"}) {
      for (const auto& [name, content] : FileContents(stop.run->client().Path(dir))) {
        EXPECT_FALSE(IsTemporary(name)) << dir << "/" << name << " left behind";
      }
    }
    std::string log = LogWithoutTimes(stop.run->client().Log());
    bool summary = log.find("No errors.") != std::string::npos || log.find("Run stopped with an error") != std::string::npos;
    EXPECT_TRUE(summary) << log;
  }
  // The next run of each installation, all side by side.
  for (Stopped& stop : stops) stop.run->Start();
  for (Stopped& stop : stops) {
    SCOPED_TRACE("the run after " + SignalName(stop.signal_number) + " after " +
                 std::to_string(stop.delay.count()) + " s");
    EXPECT_EQ(stop.run->Wait().exit_code, 0);
    EXPECT_EQ(ExpectNothingLostOrPartial(stop.run->client()).archived, kOrders);
    for (const auto& [order, uploads] : stop.run->UploadsPerOrder()) {
      EXPECT_EQ(uploads, 1) << "order " << order << " was sent " << uploads << " times";
    }
  }
}

// Opt-in (--gtest_also_run_disabled_tests): TOLVA_KILLS runs (default 300)
// on disk against a server that answers at once, each killed at a random
// moment and then run again until its work is done. No order may reach the
// server twice, none may be lost, nothing may be left partial. Prints how
// many orders ended set aside as of unknown outcome (the kill came between
// the journal's "sending" and the answer), and how many of those the server
// had received.
TEST(KillTest, DISABLED_ManyKillsAtRandomMomentsNeverSendAnOrderTwiceNorLoseOne) {
  const char* kills_setting = std::getenv("TOLVA_KILLS");
  const int kills = kills_setting ? std::atoi(kills_setting) : 300;
  constexpr int kAtOnce = 6;
  // The kill moments spread over a run as long as the median of a batch
  // left alone, under the same load as the killed ones.
  Seconds run_length{};
  {
    std::vector<std::unique_ptr<ClientRun>> runs;
    for (int i = 0; i < kAtOnce; ++i) runs.push_back(std::make_unique<ClientRun>(0ms, SettleWait::kOff));
    for (auto& run : runs) run->Start();
    std::vector<Seconds> lengths;
    for (auto& run : runs) {
      ASSERT_EQ(run->Wait().exit_code, 0);
      lengths.push_back(Clock::now() - run->started());
    }
    std::sort(lengths.begin(), lengths.end());
    run_length = lengths[lengths.size() / 2];
  }
  std::mt19937 random(20080315);
  std::uniform_real_distribution<double> moment(0, run_length.count());
  Tally total;
  int killed_runs = 0, killed_mid_upload = 0, accepted_completed = 0;
  for (int done = 0; done < kills; done += kAtOnce) {
    std::vector<std::unique_ptr<ClientRun>> runs;
    std::vector<Seconds> delays;
    for (int i = 0; i < kAtOnce && done + i < kills; ++i) {
      runs.push_back(std::make_unique<ClientRun>(0ms, SettleWait::kOff));
      delays.push_back(Seconds(moment(random)));
    }
    for (size_t i = 0; i < runs.size(); ++i) runs[i]->Start();
    for (size_t i = 0; i < runs.size(); ++i) {
      std::this_thread::sleep_until(runs[i]->started() + std::chrono::duration_cast<Clock::duration>(delays[i]));
      runs[i]->Kill();
      delays[i] = Clock::now() - runs[i]->started();
    }
    // What each kill left, for the report of an order sent twice.
    std::vector<std::string> journals, logs;
    for (auto& run : runs) {
      bool killed = run->Wait().signal == SIGKILL;
      killed_runs += killed;
      killed_mid_upload += killed && ExpectNothingLostOrPartial(run->client()).archived < kOrders;
      journals.push_back(ReadTextFile(run->client().Path(kJournal)));
      logs.push_back(LogWithoutTimes(run->client().Log()));
    }
    std::vector<ClientRun*> killed;
    for (auto& run : runs) killed.push_back(run.get());
    RunAgainToTheEnd(killed);
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE("killed after " + std::to_string(delays[i].count()) + " s");
      Tally tally = ExpectAllDoneAndNoneSentTwice(*runs[i]);
      if (tally.sent_twice > 0) {
        ADD_FAILURE() << "the journal the kill left:\n" << journals[i] << "the log of the killed run:\n" << logs[i];
      }
      // An order the kill left accepted is archived by the next run, not sent.
      for (const auto& [state, name] : JournalEntries(journals[i])) {
        if (state != "accepted") continue;
        ++accepted_completed;
        for (const std::string& left : FileNames(runs[i]->client().Path("upload"))) {
          EXPECT_FALSE(left == name || IsStampedNameOf(left, name)) << "accepted, yet upload/" << left;
        }
      }
      total.sent_twice += tally.sent_twice;
      total.lost += tally.lost;
      total.unknown += tally.unknown;
      total.unknown_received += tally.unknown_received;
    }
  }
  std::printf("run %.3f s; %d runs, %d killed before their end, %d of them before the last order was archived; "
              "%d orders sent twice, %d lost, %d set aside as of unknown outcome (%d of them received by the server), "
              "%d left accepted and archived by the next run\n",
              run_length.count(), kills, killed_runs, killed_mid_upload, total.sent_twice, total.lost, total.unknown,
              total.unknown_received, accepted_completed);
  EXPECT_EQ(total.sent_twice, 0);
  EXPECT_EQ(total.lost, 0);
}

}  // namespace
}  // namespace tolva::testing
