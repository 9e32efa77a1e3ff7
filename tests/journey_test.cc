// Journeys of the real client against the real TolvaTestServer: a day of
// work, a refused login, a server restart between two runs, and one run per
// fault switch. After every run no order may be lost and every document in
// the download directory must be whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orders/order_journal.h"
#include "platform/env.h"
#include "tests/client_install.h"
#include "tests/run_outcome.h"
#include "tests/server_data.h"
#include "tests/temp_dir.h"
#include "tests/test_certificates.h"
#include "tests/test_server_process.h"

namespace tolva::testing {
namespace {

using Orders = std::map<std::string, std::string>;

// The map is sorted by file name, so uploads run 4711, 4712, 4713, and the tests that need fewer
// orders cut the first one or two off the front with std::next. The first field of each text is
// the dealer's order number, which the tests look for again in the confirmation as "DEALER ORDER
// NUMBER 4711". The letter after the underscore is the one a run is started with. The contents are
// compared byte for byte later, line ends included.
const Orders kDayOrders = {
    {"4711_A.txt",
     "4711;2026-03-14;DEALER 0815\r\nART 100200 BRAKE PADS FRONT      QTY 0004\r\n"
     "ART 100300 CHAIN 11-SPEED        QTY 0002\r\nTOTAL 00012345\r\n"},
    {"4712_A.txt", "4712;2026-03-14;DEALER 0815\r\nART 200410 INNER TUBE 28 INCH     QTY 0010\r\nTOTAL 00004990\r\n"},
    {"4713_A.txt",
     "4713;2026-03-14;DEALER 0815\r\nART 310000 SADDLE TOURING        QTY 0001\r\n"
     "ART 310020 SEAT POST 27.2        QTY 0001\r\nART 900001 FREIGHT               QTY 0001\r\n"
     "TOTAL 00021980\r\n"},
};
// An order of another letter, which runs with A pass by.
const Orders kOtherOrder = {{"5000_B.txt", "5000;2026-03-14;DEALER 0815\r\nART 100200 QTY 0001\r\nTOTAL 00002500\r\n"}};

// Adds to whatever upload/ already holds, so a test may call it twice to mix orders of two
// letters. The files go in under their plain names; a time stamp found on one later was added by
// the client.
void WriteOrders(const ClientInstall& client, const Orders& orders) {
  for (const auto& [name, content] : orders) WriteTextFile(client.Path("upload/" + name), content);
}

// Each order is in upload/ (under its name or renamed with a time stamp) or
// archived, exactly once and unchanged.
void ExpectNoOrderLost(const ClientInstall& client, const Orders& orders) {
  // Checks one order at a time over both directories, so a failure names the order and not just a
  // wrong total. It holds after failed runs as well as good ones, because it does not care in
  // which of the two places the order ended up.
  for (const auto& [name, content] : orders) {
    // Cuts the four characters of ".txt" and puts the masked stamp before it: "4711_A.txt" becomes
    // "4711_A_<stamp>.txt". A name without a four-character extension would be cut in the wrong
    // place.
    std::string stamped = name.substr(0, name.size() - 4) + "_<stamp>.txt";
    // Zero means the order is gone or its bytes were altered, and two means it was copied without
    // removing the source, which could send it twice. Only a count of one passes.
    int copies = 0;
    for (const char* dir : {"upload", "archive"}) {
      for (const auto& [entry, bytes] : FileContents(client.Path(dir))) {
        // The stamp differs from run to run, so the entry's name is masked before it is compared.
        // The bytes have to match too, so a truncated file under the right name is not counted.
        std::string masked = MaskStamps(entry);
        if ((masked == name || masked == stamped) && bytes == content) ++copies;
      }
    }
    EXPECT_EQ(copies, 1) << name << " in upload/ and archive/";
  }
}

// Every file in download/ is a document the server served, byte for byte: no
// half-written document and no temporary file is left. Returns the names.
std::set<std::string> ExpectDownloadsWhole(const ClientInstall& client, const ServerData& data) {
  // The server's side is read at the time of the call, so this belongs after the client's run,
  // when the documents of that run are known to the server.
  DirectoryView served = data.Served();
  std::set<std::string> names;
  for (const auto& [name, content] : FileContents(client.Path("download"))) {
    // Entered before the lookup, so a stray file shows up in the returned set as well as in the
    // failure below, and the caller's comparison of names catches it too.
    names.insert(name);
    auto it = served.find(name);
    if (it == served.end()) {
      // A non-fatal failure, so the loop goes on and the caller still gets the full set of names.
      ADD_FAILURE() << "download/" << name << " is no document of the server";
    } else {
      EXPECT_EQ(content, it->second) << "download/" << name;
    }
  }
  return names;
}

// Gives the log as separate lines without their line ends. A blank line in the log becomes an
// empty string and keeps its place, which is why a fault case can list "" among its expected
// lines.
std::vector<std::string> LogLines(const ClientInstall& client) {
  std::vector<std::string> lines;
  std::string log = LogWithoutTimes(client.Log());
  for (size_t start = 0, end; start < log.size(); start = end + 1) {
    end = log.find('\n', start);
    lines.push_back(log.substr(start, end - start));
  }
  return lines;
}

// Runs the client with args: the run ends by itself with exit code 0, says
// nothing on standard error, and leaves expected_log (times left out).
void RunExpectingLog(ClientInstall& client, const std::vector<std::string>& args, const std::string& expected_log) {
  // Exit code 0 is expected of failed runs too: a refused login or a lost answer is reported in
  // the log and the status file, not by the exit code. The checks are non-fatal, so the log is
  // compared even when the exit code is wrong, and the difference shows why.
  const ProcessExit exit = client.Run(args);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(client.Stderr(), "");
  // The whole text is compared, so an extra line fails as surely as a missing one. The expected
  // text of a second run holds that run alone, with a single "Transfer started".
  EXPECT_EQ(LogWithoutTimes(client.Log()), expected_log);
}

// Names, contents and modification times of the working directories.
using Snapshot = std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>>;
// Keys are paths such as "archive/4711_A.txt", so files with the same name in two directories stay
// apart. Names are not masked here: a file that is merely given a new time stamp counts as
// changed.
Snapshot TakeSnapshot(const ClientInstall& client) {
  Snapshot snapshot;
  for (const char* dir : {"upload", "archive", "download"}) {
    for (const auto& [name, content] : FileContents(client.Path(dir))) {
      std::string path = client.Path(std::string(dir) + "/" + name);
      // The modification time is kept beside the content because a file rewritten with the same
      // bytes would otherwise look untouched.
      snapshot[std::string(dir) + "/" + name] = {content, std::filesystem::last_write_time(path)};
    }
  }
  return snapshot;
}

// The first run has something of every kind to do and the second has nothing left. The second
// shows that each receipt was taken by the server, since an unconfirmed document would be offered
// again.
TEST(JourneyTest, ADayOfWorkThenARunThatFindsNothingNew) {
  ServerData data;
  // The number loses its leading zeros on the way to the client: "0042" is logged as 42 and saved
  // as PR42.txt.
  data.AddPromotion("0042", "SPRING PROMOTION 2026\r\nALL CHAINS 11-SPEED -15%\r\nVALID UNTIL 2026-04-30\r\n");
  data.AddPromotion("0043", "CLEARANCE\r\nSADDLES OF LAST SEASON -30%\r\n");
  // Number and date together make the name: "815" with "20260315" is logged as 815_2026-03-15 and
  // saved as DN815_2026-03-15.txt.
  data.AddDeliveryNote("815", "20260315", "DELIVERY NOTE 815\r\nORDER 4711\r\nART 100200 QTY 0004\r\n");
  data.AddDeliveryNote("816", "20260316", "DELIVERY NOTE 816\r\nORDER 4712\r\nART 200410 QTY 0010\r\n");
  TestServerProcess server(data.Path());
  ClientInstall client;
  // The port is known only once the server process runs, so the settings are written after it has
  // started.
  client.WriteSettings(server.port());
  WriteOrders(client, kDayOrders);
  WriteOrders(client, kOtherOrder);

  // One block per order, in the order of the names, each ending in a blank line so that blocks and
  // the next section can simply be joined. The server numbers the orders it stores from 1001
  // upwards, so the system numbers follow the upload order.
  std::string processed;
  for (const auto& [name, number] : std::vector<std::pair<std::string, std::string>>{
           {"4711_A.txt", "1001"}, {"4712_A.txt", "1002"}, {"4713_A.txt", "1003"}}) {
    processed += "I:-1-[]Start of processing: " + name + "\nI:-1-[]" + name + " was uploaded successfully.\nI:-1-[]" +
                 name + " was archived.\nI:-1-[]" + name +
                 " - order confirmation downloaded and confirmed.\nI:-1-[]System order number: " + number +
                 "\nI:-1-[]End of processing: " + name + "\n\n";
  }
  RunExpectingLog(client, {"A", "-PROMO", "-DN"},
                  "Transfer started: A\n\n" + processed +
                      "I:-1-[]Start of processing: additional order confirmations\n"
                      "I:-1-[]Nothing found: additional order confirmations\n"
                      "I:-1-[]End of processing: additional order confirmations\n"
                      "\n"
                      "I:-1-[]Start of processing: download promotion\n"
                      "I:-1-[]Promotion saved and confirmed. \n"
                      "I:-1-[]Promotion number: 42\n"
                      "I:-1-[]Promotion saved and confirmed. \n"
                      "I:-1-[]Promotion number: 43\n"
                      "I:-1-[]No further promotions. \n"
                      "I:-1-[]End of processing: download promotion\n"
                      "\n"
                      "I:-1-[]Start of processing: download delivery note\n"
                      "I:-1-[]Delivery note saved and confirmed. \n"
                      "I:-1-[]Delivery note: 815_2026-03-15\n"
                      "I:-1-[]Delivery note saved and confirmed. \n"
                      "I:-1-[]Delivery note: 816_2026-03-16\n"
                      "I:-1-[]No further delivery notes. \n"
                      "I:-1-[]End of processing: download delivery note\n"
                      "\n"
                      "3 item(s) processed.\n"
                      "No errors. \n");
  // The run was started with the letter A, so the order of letter B is neither sent nor renamed
  // nor mentioned in the log.
  EXPECT_EQ(FileNames(client.Path("upload")), std::set<std::string>{"5000_B.txt"});
  EXPECT_EQ(ViewDirectory(client.Path("archive")),
            (DirectoryView{{"4711_A_<stamp>.txt", kDayOrders.at("4711_A.txt")},
                           {"4712_A_<stamp>.txt", kDayOrders.at("4712_A.txt")},
                           {"4713_A_<stamp>.txt", kDayOrders.at("4713_A.txt")}}));
  EXPECT_EQ(ExpectDownloadsWhole(client, data),
            (std::set<std::string>{"1001.txt", "1002.txt", "1003.txt", "PR42.txt", "PR43.txt", "DN815_2026-03-15.txt",
                                   "DN816_2026-03-16.txt"}));
  // Each confirmation belongs to its order.
  for (const auto& [file, dealer_number] : std::map<std::string, std::string>{
           {"1001.txt", "4711"}, {"1002.txt", "4712"}, {"1003.txt", "4713"}}) {
    // The names of the downloads alone would not show two confirmations swapped between orders.
    // The dealer's number inside the text ties 1001 to 4711 and so on; the line end after it keeps
    // a longer number from matching.
    EXPECT_NE(ReadTextFile(client.Path("download/" + file)).find("DEALER ORDER NUMBER " + dealer_number + "\r\n"),
              std::string::npos)
        << file;
  }

  // Taken between the two runs, so any renaming, rewriting or new download by the second one shows
  // up as a difference.
  Snapshot before = TakeSnapshot(client);
  RunExpectingLog(client, {"A", "-PROMO", "-DN"},
                  "Transfer started: A\n"
                  "\n"
                  "I:-1-[]Start of processing: additional order confirmations\n"
                  "I:-1-[]Nothing found: additional order confirmations\n"
                  "I:-1-[]End of processing: additional order confirmations\n"
                  "\n"
                  "I:-1-[]Start of processing: download promotion\n"
                  "I:-1-[]No further promotions. \n"
                  "I:-1-[]End of processing: download promotion\n"
                  "\n"
                  "I:-1-[]Start of processing: download delivery note\n"
                  "I:-1-[]No further delivery notes. \n"
                  "I:-1-[]End of processing: download delivery note\n"
                  "\n"
                  "0 item(s) processed.\n"
                  "No errors. \n");
  EXPECT_EQ(TakeSnapshot(client), before) << "the second run changed a file";
  // Counts of both runs together. A section asks until it is told there is nothing more: promo is
  // asked three times in the first run (42, 43, nothing) and once in the second, which makes 4,
  // and dn likewise. req finds nothing either time and is asked once per run, which makes 2.
  EXPECT_EQ(data.RequestCounts(), (std::map<std::string, int>{{"up", 3},
                                                             {"ret", 3},
                                                             {"conf", 3},
                                                             {"req", 2},
                                                             {"promo", 4},
                                                             {"promoconf", 2},
                                                             {"dn", 4},
                                                             {"dnconf", 2}}));
}

TEST(JourneyTest, AFailedLoginStopsAtTheFirstOrderAndRenamesIt) {
  ServerData data;
  // The server now insists on this login, and the client is given another password through the
  // extra settings line below.
  TestServerProcess server(data.Path(), {"--user", "dealer", "--password", "s3cret"});
  ClientInstall client;
  client.WriteSettings(server.port(), "Password=not-the-password\r\n");
  WriteOrders(client, kDayOrders);

  // The refused order is set aside and not counted as unprocessed, so the summary says 2, for 4712
  // and 4713. The promotion and delivery note sections asked for on the command line are missing
  // from the log, because the run stops at the failed order.
  RunExpectingLog(client, {"A", "-PROMO", "-DN"},
            "Transfer started: A\n"
            "\n"
            "I:-1-[]Start of processing: 4711_A.txt\n"
            "E:-2-[]4711_A.txt could not be uploaded.\n"
            "E:-2-[]Message: login refused: wrong password\n"
            "I:-1-[]End of processing: 4711_A.txt\n"
            "\n"
            "I:-1-[]Order files set aside in the upload directory, not sent again by the client on its own: 1: "
            "4711_A_<stamp>.txt (refused)\n"
            "I:-1-[]4711_A_<stamp>.txt was refused and is not sent as it stands. Once corrected, send it with: TolvaClient --resend and this name.\n"
            "\n"
            "2 order file(s) not processed.\n"
            "Run stopped with an error at: 4711_A.txt\n");
  // Only the order that was actually posted gets a stamp. The other two keep their names and so
  // remain ready for a later run.
  EXPECT_EQ(ViewDirectory(client.Path("upload")), (DirectoryView{{"4711_A_<stamp>.txt", kDayOrders.at("4711_A.txt")},
                                                                {"4712_A.txt", kDayOrders.at("4712_A.txt")},
                                                                {"4713_A.txt", kDayOrders.at("4713_A.txt")}}));
  EXPECT_EQ(FileNames(client.Path("archive")), std::set<std::string>{});
  EXPECT_EQ(FileNames(client.Path("download")), std::set<std::string>{});
  // A single request in all: the client does not try the next order with a login that has just
  // been refused, and it does not go on to the downloads.
  EXPECT_EQ(data.RequestCounts(), (std::map<std::string, int>{{"up", 1}}));
  EXPECT_EQ(data.Journal().find("not-the-password"), std::string::npos) << "the journal shows the password";
}

// The order is stored and archived, but its confirmation is lost on the way. The document has to
// survive on the server across a restart and reach the client in a later run, without the order
// being sent again.
TEST(JourneyTest, AServerRestartKeepsTheConfirmationThatDidNotArrive) {
  ServerData data;
  ClientInstall client;
  Orders orders(kDayOrders.begin(), std::next(kDayOrders.begin(), 2));  // 4711_A, 4712_A
  {
    // The fault reads endpoint, count and kind: the first request to ServletRet is answered with
    // garbage. The block ends the first server's life before the second one is started on the same
    // data.
    TestServerProcess server(data.Path(), {"--fault", "ServletRet:1:garbage"});
    client.WriteSettings(server.port());
    WriteOrders(client, orders);

    // 4711 is uploaded and archived before its confirmation is asked for, so it does not count as
    // unprocessed. The 1 in the summary is 4712, which the stopped run did not reach.
    RunExpectingLog(client, {"A"},
                    "Transfer started: A\n"
                    "\n"
                    "I:-1-[]Start of processing: 4711_A.txt\n"
                    "I:-1-[]4711_A.txt was uploaded successfully.\n"
                    "I:-1-[]4711_A.txt was archived.\n"
                    "E:-1-[]4711_A.txt - order confirmation could not be downloaded.\n"
                    "E:-1-[]Message: The server's answer cannot be read.\n"
                    "I:-1-[]End of processing: 4711_A.txt\n"
                    "\n"
                    "\n"
                    "1 order file(s) not processed.\n"
                    "Run stopped with an error at: 4711_A.txt\n");
    EXPECT_EQ(FileNames(client.Path("download")), std::set<std::string>{});
    // Stopped explicitly, not left to the end of the block, so that the exit code and what the
    // server wrote on standard error can be checked.
    ProcessExit stopped = server.Stop();
    EXPECT_TRUE(stopped.exited);
    EXPECT_EQ(stopped.exit_code, 0) << server.Stderr();
  }

  // Started on the same data but without the fault. It may listen on another port, so the client's
  // settings are written again.
  TestServerProcess restarted(data.Path());
  client.WriteSettings(restarted.port());
  // 4712 gets 1002 because 1001 already belongs to 4711. The missing confirmation arrives in the
  // section for additional ones, and the 2 items are one order plus that one confirmation.
  RunExpectingLog(client, {"A"},
                  "Transfer started: A\n"
                  "\n"
                  "I:-1-[]Start of processing: 4712_A.txt\n"
                  "I:-1-[]4712_A.txt was uploaded successfully.\n"
                  "I:-1-[]4712_A.txt was archived.\n"
                  "I:-1-[]4712_A.txt - order confirmation downloaded and confirmed.\n"
                  "I:-1-[]System order number: 1002\n"
                  "I:-1-[]End of processing: 4712_A.txt\n"
                  "\n"
                  "I:-1-[]Start of processing: additional order confirmations\n"
                  "I:-1-[]additional order confirmations - order confirmation downloaded and confirmed.\n"
                  "I:-1-[]System order number: 1001\n"
                  "I:-1-[]End of processing: additional order confirmations\n"
                  "\n"
                  "2 item(s) processed.\n"
                  "No errors. \n");
  EXPECT_EQ(ExpectDownloadsWhole(client, data), (std::set<std::string>{"1001.txt", "1002.txt"}));
  EXPECT_NE(ReadTextFile(client.Path("download/1001.txt")).find("DEALER ORDER NUMBER 4711\r\n"), std::string::npos);
  EXPECT_EQ(ViewDirectory(client.Path("archive")), (DirectoryView{{"4711_A_<stamp>.txt", orders.at("4711_A.txt")},
                                                                 {"4712_A_<stamp>.txt", orders.at("4712_A.txt")}}));
  EXPECT_EQ(FileNames(client.Path("upload")), std::set<std::string>{});
}

// The log entries of an order that goes through: uploaded, archived, confirmed.
std::string AcceptedOrder(const std::string& name, int system_order_number) {
  // Ends with the blank line that separates entries, so results can be chained with + and followed
  // directly by the next section. The number passed in is the one the server is expected to give,
  // 1001 for the first order it stores.
  return "I:-1-[]Start of processing: " + name + "\nI:-1-[]" + name + " was uploaded successfully.\nI:-1-[]" + name +
         " was archived.\nI:-1-[]" + name +
         " - order confirmation downloaded and confirmed.\nI:-1-[]System order number: " +
         std::to_string(system_order_number) + "\nI:-1-[]End of processing: " + name + "\n\n";
}

// Kept in one place because the same words appear in the log, after the file name, and in the
// status file's first_error.
const std::string kUnknownText =
    "may have reached the server: no answer came that says whether it took the order. It is set aside; ask the server "
    "whether it has the order before sending it again.";

// The listing of set-aside files, each with its kind, and what to do with
// each, as a run writes them.
std::string SetAsideLines(const std::vector<std::string>& names, bool unknown = false) {
  // Writes the listing line first and then one line of advice for each file, so the names are
  // walked twice. Two refused names give "...on its own: 2: a (refused) b (refused)" and two lines
  // after it. The flag holds for the whole list: a run that sets aside files of both kinds cannot
  // be described with one call.
  std::string text = "I:-1-[]Order files set aside in the upload directory, not sent again by the client on its own: " +
                     std::to_string(names.size()) + ":";
  for (const std::string& name : names) text += " " + name + (unknown ? " (unknown outcome)" : " (refused)");
  text += "\n";
  for (const std::string& name : names)
    text += "I:-1-[]" + name + " " + (unknown ? "may have reached the server. Ask the server: if it does not hold the order, TolvaClient --resend and this name; if it does, TolvaClient --sent and this name." : "was refused and is not sent as it stands. Once corrected, send it with: TolvaClient --resend and this name.") + "\n";
  return text;
}

// What a run writes into its status file, but for the times; the lists as JSON.
struct StatusOfRun {
  // The defaults describe a run that did nothing and met no error, so a test names only what
  // differs. Designated initializers have to follow the order of these members.
  bool failed = false;
  int uploaded = 0;
  int confirmations = 0;
  int pending = 0;
  // The list members hold finished JSON, brackets and quotes included, and go into the text
  // unchanged: "[\"4712_A_<stamp>.txt\"]".
  std::string parked = "[]";
  std::string unknown_outcome = "[]";
  std::string refused = "[]";
  std::string failed_item = "";
  std::string first_error = "";

  std::string Text() const {
    // The fields without a member, such as promotions, left and watch, are fixed at the values of
    // a plain run for orders. A test that uses this text therefore must not download promotions or
    // delivery notes. The match is exact, so the order of the fields and the indentation count as
    // well.
    return "{\n  \"exit_status\": 0,\n  \"failed\": " + std::string(failed ? "true" : "false") +
           ",\n  \"uploaded\": " + std::to_string(uploaded) + ",\n  \"confirmations\": " +
           std::to_string(confirmations) + ",\n  \"promotions\": 0,\n  \"delivery_notes\": 0,\n  \"pending\": " +
           std::to_string(pending) + ",\n  \"parked\": " + parked + ",\n  \"unknown_outcome\": " + unknown_outcome +
           ",\n  \"refused\": " + refused +
           ",\n  \"accepted_not_archived\": [],\n  \"changed_after_sending\": [],\n  \"left\": [],\n"
           "  \"watch\": false,\n  \"failed_item\": \"" + failed_item + "\",\n  \"first_error\": \"" + first_error + "\"\n}\n";
  }
};

// Makes the client write the file that StatusWithoutTimes reads. The settings are written anew
// whenever the port or the password changes, and this line has to be passed again each time.
const std::string kStatusSetting = "StatusFile=status.json\r\n";

// The status file of the last run without its four times, time stamps masked.
std::string StatusWithoutTimes(const ClientInstall& client) {
  const std::string status = MaskStamps(ReadTextFile(client.Path("status.json")));
  std::string out;
  for (size_t start = 0, end; start < status.size(); start = end + 1) {
    // The minimum covers a last line without a line end: end becomes the size of the text and the
    // loop stops after that line.
    end = std::min(status.find('\n', start), status.size());
    const std::string line = status.substr(start, end - start);
    // rfind with position 0 can match only at the beginning, so this is a test for a prefix. The
    // indentation and the opening quote are part of it, which keeps "exit_status" and other keys
    // that merely contain these letters.
    if (line.rfind("  \"start", 0) == 0 || line.rfind("  \"end", 0) == 0) continue;
    out += line + "\n";
  }
  return out;
}

// The entries of the client's journal of orders in flight: state, file name
// and order name, time stamps masked.
std::vector<std::string> ClientJournal(const ClientInstall& client) {
  // Reads the file with the client's own journal class, after the client has ended, so the test
  // does not depend on how the file is laid out.
  OrderJournal journal(Env::Default(), client.Path("TolvaClient.journal"));
  journal.Load();
  std::vector<std::string> entries;
  for (const OrderJournal::Entry& entry : journal.Entries()) {
    // The leading :: is needed: inside tolva::testing a plain testing:: would name this namespace
    // and not GoogleTest's.
    const std::string record = MaskStamps(::testing::PrintToString(entry));
    // Finds the third space by starting each search just past the one before. What precedes it is
    // the state, the file name and the order name, as in "unknown 4712_A_<stamp>.txt 4712_A.txt";
    // anything after it is dropped. With no third space the result is npos and the whole record is
    // kept.
    size_t third = record.find(' ', record.find(' ', record.find(' ') + 1) + 1);
    entries.push_back(record.substr(0, third));
  }
  return entries;
}

// The server stores the second of three uploads and closes the connection
// before it answers. The client cannot know whether the order arrived: it
// sets it aside, says so, and no later run sends it again.
TEST(JourneyTest, AnUploadStoredButNotAnsweredIsSetAsideAndNeverSentAgain) {
  ServerData data;
  // Only the second upload is hit, so the run has one order that went through before it and one
  // that must not be tried after it.
  TestServerProcess server(data.Path(), {"--fault", "up:2:storedrop"});
  ClientInstall client;
  client.WriteSettings(server.port(), kStatusSetting);
  WriteOrders(client, kDayOrders);
  // Used for both runs: the later one has to list the same file in the same words, although it
  // sends other orders without an error.
  const std::string listing = SetAsideLines({"4712_A_<stamp>.txt"}, true);

  RunExpectingLog(client, {"A"},
                  "Transfer started: A\n\n" + AcceptedOrder("4711_A.txt", 1001) +
                      "I:-1-[]Start of processing: 4712_A.txt\n"
                      "E:-1-[]4712_A.txt " + kUnknownText + "\n"
                      "E:-1-[]Message: Connection Closed Gracefully.\n"
                      "I:-1-[]End of processing: 4712_A.txt\n"
                      "\n" + listing + "\n"
                      "1 order file(s) not processed.\n"
                      "Run stopped with an error at: 4712_A.txt\n");
  // The set-aside order appears in parked, the list of all such files, and again in
  // unknown_outcome, the list of its kind. pending is 1 for 4713 alone, as a parked order is no
  // longer waiting to be sent.
  EXPECT_EQ(StatusWithoutTimes(client),
            (StatusOfRun{.failed = true,
                         .uploaded = 1,
                         .confirmations = 1,
                         .pending = 1,
                         .parked = "[\"4712_A_<stamp>.txt\"]",
                         .unknown_outcome = "[\"4712_A_<stamp>.txt\"]",
                         .failed_item = "4712_A.txt",
                         .first_error = "4712_A.txt " + kUnknownText + " Message: Connection Closed Gracefully."}
                 .Text()));
  EXPECT_EQ(ViewDirectory(client.Path("upload")), (DirectoryView{{"4712_A_<stamp>.txt", kDayOrders.at("4712_A.txt")},
                                                                {"4713_A.txt", kDayOrders.at("4713_A.txt")}}));
  // The entry keeps both the present name and the name the order was sent under, so the file can
  // still be traced to its upload after the renaming.
  EXPECT_EQ(ClientJournal(client), std::vector<std::string>{"unknown 4712_A_<stamp>.txt 4712_A.txt"});
  // Both sides of the misunderstanding: the server does hold 4712 although the client was told
  // nothing, and 4713 was not posted after the failure.
  EXPECT_EQ(data.UploadsStored(), (std::map<std::string, int>{{"4711", 1}, {"4712", 1}}));
  // Without this check the test could pass for the wrong reason if the fault were not triggered.
  EXPECT_NE(data.Journal().find("\"fault\":\"storedrop\""), std::string::npos) << "the fault switch did not hit";
  // The set-aside name sorts before 4713_A.txt.
  const std::string set_aside = *FileNames(client.Path("upload")).begin();

  // The server offers the confirmation of the order it stored: the dealer's
  // answer to the question whether it arrived.
  RunExpectingLog(client, {"A"},
                  "Transfer started: A\n\n" + AcceptedOrder("4713_A.txt", 1003) +
                      "I:-1-[]Start of processing: additional order confirmations\n"
                      "I:-1-[]additional order confirmations - order confirmation downloaded and confirmed.\n"
                      "I:-1-[]System order number: 1002\n"
                      "I:-1-[]End of processing: additional order confirmations\n" +
                      listing + "\n"
                      "2 item(s) processed.\n"
                      "No errors. \n");
  EXPECT_EQ(StatusWithoutTimes(client), (StatusOfRun{.uploaded = 1,
                                                     .confirmations = 2,
                                                     .parked = "[\"4712_A_<stamp>.txt\"]",
                                                     .unknown_outcome = "[\"4712_A_<stamp>.txt\"]"}
                                             .Text()));
  // FileContents gives the names unmasked. A second renaming would change only the stamp, which
  // ViewDirectory hides.
  EXPECT_EQ(FileContents(client.Path("upload")),
            (std::map<std::string, std::string>{{set_aside, kDayOrders.at("4712_A.txt")}}))
      << "the set-aside order was renamed again or sent";
  // The confirmation of 1002 has arrived by now, yet the entry stays at "unknown" and the file
  // stays set aside. The client leaves it to a person to close the matter.
  EXPECT_EQ(ClientJournal(client), std::vector<std::string>{"unknown 4712_A_<stamp>.txt 4712_A.txt"});
  EXPECT_EQ(ViewDirectory(client.Path("archive")),
            (DirectoryView{{"4711_A_<stamp>.txt", kDayOrders.at("4711_A.txt")},
                           {"4713_A_<stamp>.txt", kDayOrders.at("4713_A.txt")}}));
  EXPECT_EQ(ExpectDownloadsWhole(client, data), (std::set<std::string>{"1001.txt", "1002.txt", "1003.txt"}));
  EXPECT_NE(ReadTextFile(client.Path("download/1002.txt")).find("DEALER ORDER NUMBER 4712\r\n"), std::string::npos);
  ExpectNoOrderLost(client, kDayOrders);
  // Every order went out once and was stored once; nothing else was asked twice.
  EXPECT_EQ(data.UploadsPosted(), (std::map<std::string, int>{{"4711", 1}, {"4712", 1}, {"4713", 1}}));
  EXPECT_EQ(data.UploadsStored(), (std::map<std::string, int>{{"4711", 1}, {"4712", 1}, {"4713", 1}}));
  // The first run stops before the section for additional confirmations, so both req belong to the
  // second: one yields 1002, the other finds nothing more. ret and conf are 3 each, one pair for
  // every order.
  EXPECT_EQ(data.RequestCounts(), (std::map<std::string, int>{{"up", 3}, {"ret", 3}, {"conf", 3}, {"req", 2}}));
}

// A maintenance page in front of the server answers the first two posts with
// 503. The order it kept back stays under its name, nothing is set aside,
// and a later run sends it: once the server is back (restarted without the
// page), or once the page has answered its two posts.
TEST(JourneyTest, AnOrderTheServerWasNotTakingKeepsItsNameAndGoesLater) {
  struct Case {
    const char* name;
    bool restart;      // the second run meets a server without the page
    int failed_runs;   // runs that meet the page
  };
  // The page answers two posts and a run stops at the first 503, so a run uses up just one of
  // them. That is why the second case needs two failed runs before an upload gets through.
  const Case cases[] = {{"restarted without the page", true, 1}, {"the page until it has answered twice", false, 2}};
  const Orders orders(kDayOrders.begin(), std::next(kDayOrders.begin(), 2));  // 4711_A, 4712_A
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerData data;
    ClientInstall client;
    // Held by pointer because one of the cases replaces the server in the middle of the test.
    auto server = std::make_unique<TestServerProcess>(data.Path(), std::vector<std::string>{"--unavailable", "2"});
    client.WriteSettings(server->port(), kStatusSetting);
    WriteOrders(client, orders);

    for (int run = 1; run <= c.failed_runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      // Unlike the refused login, this failure leaves the order where it is, so it is still
      // counted: the summary says 2, not 1, and there is no listing of set-aside files.
      RunExpectingLog(client, {"A"},
                      "Transfer started: A\n"
                      "\n"
                      "I:-1-[]Start of processing: 4711_A.txt\n"
                      "E:-1-[]4711_A.txt could not be uploaded.\n"
                      "E:-1-[]Message: HTTP/1.1 503 Service Unavailable\n"
                      "I:-1-[]End of processing: 4711_A.txt\n"
                      "\n"
                      "\n"
                      "2 order file(s) not processed.\n"
                      "Run stopped with an error at: 4711_A.txt\n");
      EXPECT_EQ(StatusWithoutTimes(client),
                (StatusOfRun{.failed = true,
                             .pending = 2,
                             .failed_item = "4711_A.txt",
                             .first_error =
                                 "4711_A.txt could not be uploaded. Message: HTTP/1.1 503 Service Unavailable"}
                     .Text()));
      // Compared with the orders themselves and not with stamped names: a renamed file would fail
      // here even if its content were unchanged.
      EXPECT_EQ(ViewDirectory(client.Path("upload")), orders);
      EXPECT_EQ(FileNames(client.Path("archive")), std::set<std::string>{});
      EXPECT_EQ(ClientJournal(client), std::vector<std::string>{}) << "an order not taken is still in flight";
      // The same order is tried once more in each run while 4712 is not tried at all, so its count
      // equals the number of the run.
      EXPECT_EQ(data.UploadsPosted(), (std::map<std::string, int>{{"4711", run}}));
      EXPECT_EQ(data.UploadsStored(), (std::map<std::string, int>{}));
    }
    if (c.restart) {
      // The new server object is created before the assignment destroys the old one. Stopping the
      // old process first keeps the two from running on the same data at once.
      ProcessExit stopped = server->Stop();
      EXPECT_EQ(stopped.exit_code, 0) << server->Stderr();
      server = std::make_unique<TestServerProcess>(data.Path());
      client.WriteSettings(server->port(), kStatusSetting);
    }

    // The numbers start at 1001 in spite of the earlier posts, because an upload answered with 503
    // is not stored and uses up no number.
    RunExpectingLog(client, {"A"},
                    "Transfer started: A\n\n" + AcceptedOrder("4711_A.txt", 1001) + AcceptedOrder("4712_A.txt", 1002) +
                        "I:-1-[]Start of processing: additional order confirmations\n"
                        "I:-1-[]Nothing found: additional order confirmations\n"
                        "I:-1-[]End of processing: additional order confirmations\n"
                        "\n"
                        "2 item(s) processed.\n"
                        "No errors. \n");
    EXPECT_EQ(StatusWithoutTimes(client), (StatusOfRun{.uploaded = 2, .confirmations = 2}.Text()));
    EXPECT_EQ(FileNames(client.Path("upload")), std::set<std::string>{});
    EXPECT_EQ(ViewDirectory(client.Path("archive")), (DirectoryView{{"4711_A_<stamp>.txt", orders.at("4711_A.txt")},
                                                                   {"4712_A_<stamp>.txt", orders.at("4712_A.txt")}}));
    EXPECT_EQ(ExpectDownloadsWhole(client, data), (std::set<std::string>{"1001.txt", "1002.txt"}));
    ExpectNoOrderLost(client, orders);
    // 4711 was posted once in every failed run and once more in the good one: 2 posts in the first
    // case, 3 in the second. It was stored once in both.
    EXPECT_EQ(data.UploadsPosted(), (std::map<std::string, int>{{"4711", c.failed_runs + 1}, {"4712", 1}}));
    EXPECT_EQ(data.UploadsStored(), (std::map<std::string, int>{{"4711", 1}, {"4712", 1}}));
    const std::string journal = data.Journal();
    int maintenance_answers = 0;
    // Counts the matches by searching on from one character past the last one. The pattern needs
    // status and fault side by side in a record, so a 503 from another cause would not be counted.
    for (size_t at = journal.find("\"status\":503,\"fault\":\"unavailable\""); at != std::string::npos;
         at = journal.find("\"status\":503,\"fault\":\"unavailable\"", at + 1)) {
      ++maintenance_answers;
    }
    EXPECT_EQ(maintenance_answers, c.failed_runs);
  }
}

// Two runs with a refused login set aside the first order of each; the
// run after the login is mended sends the rest and still names both set-aside
// orders, in the log and in the status file, until someone deals with them.
TEST(JourneyTest, SetAsideOrdersStayListedAfterTheCauseIsMended) {
  ServerData data;
  TestServerProcess server(data.Path(), {"--user", "dealer", "--password", "s3cret"});
  ClientInstall client;
  const std::string refused = "Password=not-the-password\r\n" + kStatusSetting;
  client.WriteSettings(server.port(), refused);
  WriteOrders(client, kDayOrders);
  const std::vector<std::string> stamped = {"4711_A_<stamp>.txt", "4712_A_<stamp>.txt"};

  // Each pass sets aside one more order: run 0 takes 4711 and run 1 takes 4712, since the one set
  // aside before is no longer picked up. The client is not reset in between.
  for (size_t run = 0; run < stamped.size(); ++run) {
    SCOPED_TRACE("refused run " + std::to_string(run + 1));
    const std::string name = std::to_string(4711 + run) + "_A.txt";
    std::vector<std::string> names;
    std::string json;
    // Builds what has piled up so far, as names for the log and as JSON for the status file. After
    // run 1 the JSON is "4711_A_<stamp>.txt", "4712_A_<stamp>.txt" with the quotes and a comma
    // between them.
    for (size_t i = 0; i <= run; ++i) {
      names.push_back(stamped[i]);
      json += std::string(i == 0 ? "" : ", ") + "\"" + stamped[i] + "\"";
    }
    client.WriteSettings(server.port(), refused);

    // The count of unprocessed orders falls with each pass, 2 and then 1, as another file leaves
    // the queue by being set aside.
    RunExpectingLog(client, {"A"},
              "Transfer started: A\n"
              "\n"
              "I:-1-[]Start of processing: " + name + "\n"
              "E:-2-[]" + name + " could not be uploaded.\n"
              "E:-2-[]Message: login refused: wrong password\n"
              "I:-1-[]End of processing: " + name + "\n"
              "\n" + SetAsideLines(names) +
              "\n" + std::to_string(2 - run) + " order file(s) not processed.\n"
              "Run stopped with an error at: " + name + "\n");
    EXPECT_EQ(StatusWithoutTimes(client),
              (StatusOfRun{.failed = true,
                           .pending = static_cast<int>(2 - run),
                           .parked = "[" + json + "]",
                           .refused = "[" + json + "]",
                           .failed_item = name,
                           .first_error = name + " could not be uploaded. Message: login refused: wrong password"}
                   .Text()));
  }
  // Written without the wrong password, so the login that ClientInstall writes by itself applies
  // again.
  client.WriteSettings(server.port(), kStatusSetting);

  // A good run still lists both files, but they do not make it a failure: the summary says "No
  // errors" and counts only 4713. That order gets 1001, because the refused uploads were not
  // stored.
  RunExpectingLog(client, {"A"},
            "Transfer started: A\n\n" + AcceptedOrder("4713_A.txt", 1001) +
                "I:-1-[]Start of processing: additional order confirmations\n"
                "I:-1-[]Nothing found: additional order confirmations\n"
                "I:-1-[]End of processing: additional order confirmations\n" +
                SetAsideLines({"4711_A_<stamp>.txt", "4712_A_<stamp>.txt"}) +
                "\n"
                "1 item(s) processed.\n"
                "No errors. \n");
  EXPECT_EQ(StatusWithoutTimes(client),
            (StatusOfRun{.uploaded = 1,
                         .confirmations = 1,
                         .parked = "[\"4711_A_<stamp>.txt\", \"4712_A_<stamp>.txt\"]",
                         .refused = "[\"4711_A_<stamp>.txt\", \"4712_A_<stamp>.txt\"]"}
                 .Text()));
  EXPECT_EQ(ViewDirectory(client.Path("upload")), (DirectoryView{{"4711_A_<stamp>.txt", kDayOrders.at("4711_A.txt")},
                                                                {"4712_A_<stamp>.txt", kDayOrders.at("4712_A.txt")}}));
  EXPECT_EQ(ViewDirectory(client.Path("archive")),
            (DirectoryView{{"4713_A_<stamp>.txt", kDayOrders.at("4713_A.txt")}}));
  EXPECT_EQ(ExpectDownloadsWhole(client, data), std::set<std::string>{"1001.txt"});
  ExpectNoOrderLost(client, kDayOrders);
  // Posted and stored are compared apart: each order went out once, and the two refused ones left
  // nothing on the server. Mending the login did not make the client send them again.
  EXPECT_EQ(data.UploadsPosted(), (std::map<std::string, int>{{"4711", 1}, {"4712", 1}, {"4713", 1}}));
  EXPECT_EQ(data.UploadsStored(), (std::map<std::string, int>{{"4713", 1}}));
}

// The case's name with only its letters and digits.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  // GoogleTest does not accept spaces or punctuation in the name of a parameterized test. "an
  // unrelated CA" becomes "anunrelatedCA". Names that differ only in the characters dropped here
  // would collide within a suite.
  std::string name;
  for (const char* p = param.param.name; *p != '\0'; ++p) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // have.
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
}

// Over https the client trusts the CA that CACertFile names; a dealer's
// private CA, like the test CA, publishes no revocation data, and the run
// still goes through. A certificate for another host or from a CA that is not
// trusted stops the run before anything is sent, so the order keeps its name.
struct HttpsCase {
  // The two switches below can fail the handshake independently of each other, so each refused
  // case sets just one of them and shows that this check works alone.
  const char* name;
  bool other_host_certificate;  // the server's certificate names other.example only
  bool trust_other_ca;          // CACertFile names the unrelated CA
  bool accepted;
};

class HttpsJourneyTest : public ::testing::TestWithParam<HttpsCase> {};

TEST_P(HttpsJourneyTest, OnlyATrustedCertificateForTheHostCarriesTheOrder) {
  const HttpsCase& c = GetParam();
  TempDir dir;
  TestCertificates certs(dir.Make("certs"));
  // A reference into certs, which therefore has to live as long as the certificate is used. Both
  // certificates are taken from the same set; which CA the client trusts is chosen separately in
  // the settings.
  const ServerCertificate& cert = c.other_host_certificate ? certs.other_host() : certs.loopback();
  ServerData data;
  TestServerProcess server(data.Path(), cert.ServerArgs());
  ClientInstall client;
  // By name: libcurl's Schannel code matches the host against the
  // certificate's DNS names only, never against an address.
  client.WriteSettings(server.port(), "",
                       "Host=localhost\r\nProtocol=https\r\nCACertFile=" +
                           (c.trust_other_ca ? certs.other_ca_file() : certs.ca_file()) + "\r\n");
  Orders order(kDayOrders.begin(), std::next(kDayOrders.begin()));  // 4711_A
  WriteOrders(client, order);

  // The setup check makes the same handshake and sends nothing.
  ProcessExit check = client.Run({"--check"});
  // The setup check reports a bad certificate with exit code 2, whereas the transfer run below
  // ends with 0 and reports the same trouble in its log.
  EXPECT_EQ(check.exit_code, c.accepted ? 0 : 2) << client.Stdout();
  const std::string server_line = c.accepted ? "OK   server: https://localhost:" : "FAIL server: https://localhost:";
  EXPECT_NE(client.Stdout().find(server_line), std::string::npos) << client.Stdout();
  // Empty even when the certificate is good, so a check can be made at any time without touching
  // orders or documents.
  EXPECT_EQ(data.RequestCounts(), (std::map<std::string, int>{}));

  ProcessExit exit = client.Run({"A"});

  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(client.Stderr(), "");
  std::string log = LogWithoutTimes(client.Log());
  // The log is searched for its telling lines and not compared as a whole, since the message for a
  // failed handshake depends on the TLS library in use.
  if (c.accepted) {
    EXPECT_NE(log.find("I:-1-[]System order number: 1001\n"), std::string::npos) << log;
    EXPECT_NE(log.find("1 item(s) processed.\nNo errors. \n"), std::string::npos) << log;
    EXPECT_EQ(ExpectDownloadsWhole(client, data), std::set<std::string>{"1001.txt"});
    EXPECT_EQ(ViewDirectory(client.Path("archive")), (DirectoryView{{"4711_A_<stamp>.txt", order.at("4711_A.txt")}}));
    EXPECT_EQ(data.RequestCounts(), (std::map<std::string, int>{{"up", 1}, {"ret", 1}, {"conf", 1}, {"req", 1}}));
  } else {
    EXPECT_NE(log.find("E:-1-[]4711_A.txt could not be uploaded.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Run stopped with an error at: 4711_A.txt\n"), std::string::npos) << log;
    // The order was not sent, so it is not set aside: it keeps its plain name and goes out once
    // the certificate is in order.
    EXPECT_EQ(ViewDirectory(client.Path("upload")), order);
    EXPECT_EQ(FileNames(client.Path("archive")), std::set<std::string>{});
    // The stronger half of the check: the log alone would not show whether a request had reached
    // the server before the client gave up.
    EXPECT_EQ(data.RequestCounts(), (std::map<std::string, int>{}));
  }
  ExpectNoOrderLost(client, order);
}

const HttpsCase kHttpsCases[] = {
    {"the test CA, no revocation data", false, false, true},
    {"a certificate for another host", true, false, false},
    {"an unrelated CA", false, true, false},
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside HttpsCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const HttpsCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Https, HttpsJourneyTest, ::testing::ValuesIn(kHttpsCases), CaseName<HttpsCase>);

// One run with two orders, a promotion and a delivery note on offer, and one
// fault switch.
struct FaultCase {
  // Also the source of the test's name through CaseName, so it needs to be unique by its letters
  // and digits.
  const char* name;
  std::string fault;  // --fault ENDPOINT:N:KIND
  int exit_code;
  std::string stderr_text;
  // Other lines may stand between these, but their order counts, and a line listed twice has to
  // occur twice.
  std::vector<std::string> log;   // lines that appear in this order, times cut out
  std::string last_lines;         // the summary
  std::set<std::string> downloads;
  // Endpoints that were not asked have to be left out, not listed with 0, because the map is
  // compared as a whole with the server's counts.
  std::map<std::string, int> requests;  // per endpoint
};

// Defined above kFaultCases because the table copies it: objects in one file are initialized from
// top to bottom.
const std::set<std::string> kAllDownloads = {"1001.txt", "1002.txt", "PR42.txt", "DN815_2026-03-15.txt"};
const std::string kNoErrors = "2 item(s) processed.\nNo errors. \n";
// The summary of a run whose first failure was at item, with pending order files left.
std::string FailedAt(const std::string& item, int pending = 0) {
  // Orders that were set aside or archived do not count as pending. FailedAt("4711_A.txt", 1) fits
  // a run whose first of two orders was set aside, leaving the second one waiting.
  return std::to_string(pending) + " order file(s) not processed.\nRun stopped with an error at: " + item + "\n";
}
// The requests of a run without a fault.
std::map<std::string, int> Requests(std::map<std::string, int> changes) {
  // The normal run has two orders, so up, ret and conf are 2. promo and dn are 2 for one document
  // and the answer that there is no more, while each document is confirmed once.
  std::map<std::string, int> counts = {{"up", 2},    {"ret", 2},       {"conf", 2}, {"req", 1},
                                       {"promo", 2}, {"promoconf", 1}, {"dn", 2},   {"dnconf", 1}};
  for (const auto& [endpoint, count] : changes) counts[endpoint] = count;
  // An endpoint set to 0 is removed, because the server's counts have no entry for one that was
  // not asked. erase returns the next iterator, so the loop must not step on by itself in that
  // case.
  for (auto it = counts.begin(); it != counts.end();) it = it->second == 0 ? counts.erase(it) : std::next(it);
  return counts;
}

// What a fault stops depends on where it hits. A failure at an order, its upload or its
// confirmation, ends the run, so the later sections make no requests. A failure in a section ends
// that section alone: promo drops from 2 to 1 while the delivery note still arrives. Status 500
// leaves the upload's outcome unknown and sets the order aside, unlike the 503 of the maintenance
// page. The closed receipt gives 3 conf: the failed one, its repetition and the one for the second
// order.
const std::vector<FaultCase> kFaultCases = {
    {"status 500 to the first upload", "ServletUp:1:status500", 0, "",
     {"E:-1-[]4711_A.txt may have reached the server: no answer came that says whether it took the order. It is set "
      "aside; ask the server whether it has the order before sending it again.",
      "E:-1-[]Message: HTTP/1.1 500 Internal Server Error",
      "I:-1-[]End of processing: 4711_A.txt"},
     FailedAt("4711_A.txt", 1), {}, {{"up", 1}}},
    {"the order number refused", "ServletReq:1:refuse", 0, "",
     {"I:-1-[]Start of processing: additional order confirmations", "E:-3-[]No system order number obtained: the server refused the request: request refused by a fault "
      "switch of the test server",
      "E:-3-[]Message: request refused by a fault switch of the test server",
      "I:-1-[]Nothing found: additional order confirmations", "I:-1-[]Promotion number: 42",
      "I:-1-[]Delivery note: 815_2026-03-15"},
     FailedAt("additional order confirmations"), kAllDownloads, Requests({})},
    // A failed post of one document fails its item; the run stops at the order, which stays archived.
    {"the second confirmation stalls", "ServletRet:2:stall", 0, "",
     {"I:-1-[]System order number: 1001", "I:-1-[]4712_A.txt was archived.",
      "E:-1-[]4712_A.txt - order confirmation could not be downloaded.",
      "E:-1-[]Message: Read timed out: the server's answer stalled for the response time limit of 1 second "
      "(ResponseTimeout)",
      "I:-1-[]End of processing: 4712_A.txt"},
     FailedAt("4712_A.txt"), {"1001.txt"},
     Requests({{"conf", 1}, {"req", 0}, {"promo", 0}, {"promoconf", 0}, {"dn", 0}, {"dnconf", 0}})},
    // The receipt is confirmed again at once, and that goes through.
    {"the first receipt of a confirmation closed", "ServletConf:1:close", 0, "",
     {"I:-1-[]4711_A.txt - order confirmation downloaded and confirmed.", "I:-1-[]System order number: 1001"},
     kNoErrors, kAllDownloads, Requests({{"conf", 3}})},
    // The section fails and the next one still runs.
    {"status 500 to the promotion", "ServletPromo:1:status500", 0, "",
     {"I:-1-[]End of processing: additional order confirmations", "", "I:-1-[]Start of processing: download promotion",
      "E:-1-[]Download of the promotion failed. ", "E:-1-[]Message: HTTP/1.1 500 Internal Server Error",
      "I:-1-[]End of processing: download promotion", "I:-1-[]Start of processing: download delivery note",
      "I:-1-[]Delivery note: 815_2026-03-15"},
     FailedAt("download promotion"), {"1001.txt", "1002.txt", "DN815_2026-03-15.txt"},
     Requests({{"promo", 1}, {"promoconf", 0}})},
    // The promotion stays saved; it is offered again until its receipt is confirmed.
    {"garbage to the receipt of the promotion", "ServletPromoConf:1:garbage", 0, "",
     {"E:-1-[]Confirmation of the promotion failed. ", "I:-1-[]Promotion number: 42",
      "E:-1-[]Message: The server's answer cannot be read.", "E:-1-[]Download of the promotion failed. ",
      "I:-1-[]End of processing: download promotion", "I:-1-[]Delivery note: 815_2026-03-15"},
     FailedAt("download promotion"), kAllDownloads, Requests({{"promo", 1}})},
    {"the delivery note closed", "ServletDN:1:close", 0, "",
     {"I:-1-[]Promotion number: 42", "I:-1-[]Start of processing: download delivery note",
      "E:-1-[]Download of the delivery note failed. ", "E:-1-[]Message: Connection Closed Gracefully.",
      "I:-1-[]End of processing: download delivery note"},
     FailedAt("download delivery note"),
     {"1001.txt", "1002.txt", "PR42.txt"}, Requests({{"dn", 1}, {"dnconf", 0}})},
    {"the receipt of the delivery note refused", "ServletDNConf:1:refuse", 0, "",
     {"E:-1-[]Confirmation of the delivery note failed. ", "I:-1-[]Delivery note: 815_2026-03-15",
      "E:-3-[]Message: request refused by a fault switch of the test server",
      "E:-3-[]Download of the delivery note failed. ", "I:-1-[]End of processing: download delivery note"},
     FailedAt("download delivery note"), kAllDownloads, Requests({{"dn", 1}})},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultJourneyTest : public ::testing::TestWithParam<FaultCase> {};

// One body for all the switches: what differs is in the table, and what must hold after any of
// them, no lost order and no partial download, is checked the same way each time.
TEST_P(FaultJourneyTest, TheLogSaysWhatHappenedAndNothingIsLostOrHalfWritten) {
  const FaultCase& c = GetParam();
  ServerData data;
  data.AddPromotion("0042", "SPRING PROMOTION 2026\r\nALL CHAINS 11-SPEED -15%\r\n");
  data.AddDeliveryNote("815", "20260315", "DELIVERY NOTE 815\r\nART 100200 QTY 0004\r\n");
  TestServerProcess server(data.Path(), {"--fault", c.fault});
  ClientInstall client;
  // One second, so the case with the stalled answer ends quickly. The value also appears in that
  // case's expected message, so the two have to be changed together.
  client.WriteSettings(server.port(), "", "ResponseTimeout=1\r\n");
  Orders orders(kDayOrders.begin(), std::next(kDayOrders.begin(), 2));
  WriteOrders(client, orders);

  // The limit is well above the response time limit, so a client that hangs fails the test by
  // itself and does not block the suite.
  ProcessExit exit = client.Run({"A", "-PROMO", "-DN"}, std::chrono::seconds(20));

  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.exit_code, c.exit_code);
  EXPECT_EQ(client.Stderr(), c.stderr_text);
  std::vector<std::string> lines = LogLines(client);
  // Moves forward only, which is what makes the order of the expected lines count. Once a line is
  // missing, at stands at the end and the lines expected after it are reported as well; the first
  // failure is the one to look at.
  size_t at = 0;
  for (const std::string& expected : c.log) {
    while (at < lines.size() && lines[at] != expected) ++at;
    EXPECT_LT(at, lines.size()) << "missing or out of order: \"" << expected << "\"";
    // Steps past the match, so the same log line cannot serve for two expected ones.
    if (at < lines.size()) ++at;
  }
  std::string log = LogWithoutTimes(client.Log());
  // Checks that the log ends with the summary. The size is tested first because the subtraction is
  // unsigned and would wrap for a log shorter than the summary.
  EXPECT_TRUE(log.size() >= c.last_lines.size() && log.compare(log.size() - c.last_lines.size(), std::string::npos,
                                                               c.last_lines) == 0)
      << log;
  ExpectNoOrderLost(client, orders);
  EXPECT_EQ(ExpectDownloadsWhole(client, data), c.downloads);
  // Shows what the log cannot: that a failed step was not quietly repeated, and that no section
  // was asked after the run had stopped.
  EXPECT_EQ(data.RequestCounts(), c.requests);
  // Takes the kind from behind the last colon, "status500" from "ServletUp:1:status500", and looks
  // for it in the server's journal. A misspelt endpoint in the table would otherwise go unnoticed.
  EXPECT_NE(data.Journal().find("\"fault\":\"" + c.fault.substr(c.fault.rfind(':') + 1) + "\""), std::string::npos)
      << "the fault switch did not hit";
}

INSTANTIATE_TEST_SUITE_P(EveryFaultSwitch, FaultJourneyTest, ::testing::ValuesIn(kFaultCases), CaseName<FaultCase>);

}  // namespace
}  // namespace tolva::testing
