// Promotion and delivery-note downloads of the built client against a
// loopback order server: each loop's entries, its files and its posts.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "tests/client_run.h"
#include "tests/socket_errors.h"

namespace tolva::testing {
namespace {

// With these arguments the log opens with "Transfer started: download only" and a section for
// additional order confirmations, followed by promotions and delivery notes. A run with nothing on
// offer therefore makes the requests req, promo, dn, in that order.
const std::vector<std::string> kDownloadArgs = {"-DLONLY", "-PROMO", "-DN"};
// Closes the entries of a loop that runs until the server has nothing left; a loop that ends in a
// failure does not log it. The blank before the newline belongs to the expected text, here and in
// kNoMoreNotes.
constexpr char kNoMorePromotions[] = "I:-1-[]No further promotions. \n";
constexpr char kNoMoreNotes[] = "I:-1-[]No further delivery notes. \n";

// The summary of a run whose first failed section (an E: entry) is named, or
// of a run without failure when none is.
std::string Summary(const std::string& failed_section) {
  // An empty name selects the text of a run without errors. Both counts are fixed at 0, so the
  // function does not fit a run that expects any other count.
  return failed_section.empty() ? "0 item(s) processed.\nNo errors. \n"
                                : "0 order file(s) not processed.\nRun stopped with an error at: " +
                                      failed_section + "\n";
}

// The whole log of a download-only run with both sections, given their entries.
std::string DownloadLog(const std::string& promotion_entries, const std::string& note_entries) {
  // An entry counts as failed when its text holds "E:-", whatever code follows, so E:-1-, E:-2-
  // and E:-3- all match while I:-1- does not. Ordinary text in an entry must not contain these
  // three characters.
  auto failed = [](const std::string& entries) { return entries.find("E:-") != std::string::npos; };
  // The promotions are looked at first because their section runs first: if both sections hold an
  // E: entry, the summary names "download promotion". With no E: entry in either, the name stays
  // empty and Summary reports no errors.
  std::string failed_section = failed(promotion_entries) ? "download promotion"
                               : failed(note_entries)    ? "download delivery note"
                                                         : "";
  // The confirmations section is fixed to "Nothing found", so a run that offers further
  // confirmations has to spell out its own log. Each entries argument must end with its own
  // newline, as the End line is appended directly to it.
  return "Transfer started: download only\n\n"
         "I:-1-[]Start of processing: additional order confirmations\n"
         "I:-1-[]Nothing found: additional order confirmations\n"
         "I:-1-[]End of processing: additional order confirmations\n\n"
         "I:-1-[]Start of processing: download promotion\n" +
         promotion_entries +
         "I:-1-[]End of processing: download promotion\n\n"
         "I:-1-[]Start of processing: download delivery note\n" +
         note_entries +
         "I:-1-[]End of processing: download delivery note\n\n" +
         Summary(failed_section);
}

// The id stands in the first and last line, so a file that holds another promotion's text, or
// lacks its end, differs from the expected content.
std::vector<std::string> PromotionLines(const std::string& id) {
  return {"PROMOTION " + id, "ARTICLE 4711 PRICE 12.50", "VALID UNTIL 2008-03-31 #" + id};
}
// The id is kept as text, so "0042" reaches the server with its leading zeros, both as the id and
// inside the document lines.
Promotion Offered(const std::string& id_text) { return {id_text, PromotionLines(id_text)}; }

std::vector<std::string> NoteLines(const std::string& id) {
  return {"DELIVERY NOTE " + id, "ITEM 100 2 SHIPPED", "PARCELS 0000000000" + id};
}
// The date goes in unchecked and unchanged, which lets rows offer one with blanks around it or
// with dashes.
DeliveryNote Note(const std::string& id, const std::string& date) { return {id, date, NoteLines(id)}; }

// The head is taken by value and extended, so the caller's lists stay as they are. Order is kept:
// {"req"}, {"promo"}, {"dn"} gives req, promo, dn.
std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string>& middle,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), middle.begin(), middle.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// One row of a loop's table: what is on offer, what the server does besides,
// and what the loop's section must show; the other section has nothing on offer.
struct LoopCase {
  // Rows use designated initializers, which must follow the order of declaration here; moving a
  // field breaks the rows that name it. The defaults let a row leave out what it does not need.
  const char* name = "";
  // Sets up offers and answers on the server; left empty in rows where the server has nothing on
  // offer.
  std::function<void(ScriptedOrderServer&)> script{};
  // Changes the client's installation for the run, for example by putting a directory where a file
  // is to be saved.
  std::function<void(const ClientInstall&)> prepare{};
  // Further lines of client settings, each ended with CRLF by the row itself.
  std::string extra_client{};
  std::string entries{};               // between the section's StartProc and EndProc
  std::vector<std::string> calls{};    // the section's own requests
  DirectoryView download{};
};

// Tells RunLoopCases which of the two sections a table's entries and calls belong to.
enum class Section { kPromotions, kDeliveryNotes };

// Runs each row as a download-only run in which the other loop finds nothing
// on offer; the promotions come before the delivery notes.
void RunLoopCases(std::span<const LoopCase> cases, Section section) {
  // Decides on which side of the other loop's fixed log and requests the row's own expectations
  // are placed.
  const bool promotions = section == Section::kPromotions;
  std::vector<RunCase> runs;
  for (const LoopCase& c : cases) {
    // The other loop still makes one request that finds nothing. For promotions the dn request
    // comes after the row's calls, even when the row fails, which shows that a failed promotion
    // section does not stop the delivery notes. For delivery notes, req and promo come first and
    // nothing follows.
    runs.push_back({.name = c.name,
                    .args = kDownloadArgs,
                    .script = c.script,
                    .prepare = c.prepare,
                    .extra_client = c.extra_client,
                    .log = promotions ? DownloadLog(c.entries, kNoMoreNotes)
                                      : DownloadLog(kNoMorePromotions, c.entries),
                    .calls = promotions ? Joined({"req"}, c.calls, {"dn"}) : Joined({"req", "promo"}, c.calls, {}),
                    .download = c.download});
  }
  RunAllAndCompare(runs);
}

// Takes the id as the server sent it, not the number in the file name: PR42.txt is expected to
// hold the lines made from "0042". SavedNote works the same way for "0815" and
// DN815_2008-03-15.txt.
std::string SavedPromotion(const std::string& id) { return SavedDocument(PromotionLines(id)); }
std::string SavedNote(const std::string& id) { return SavedDocument(NoteLines(id)); }

TEST(DownloadRunTest, PromotionLoop) {
  // A saved promotion gives two entries, this one and then its number, so rows always append the
  // number line after it.
  const std::string saved = "I:-1-[]Promotion saved and confirmed. \n";
  // The loop asks, saves, confirms and asks again: three promotions take four promo requests, the
  // last finding none. Saving comes before confirming, so when a directory blocks PR8.txt,
  // promotion 8 gets no promoconf and 9 is never requested. That failure is logged twice with its
  // message. Number 0 stands in the log when the first request is refused, as no promotion has
  // been read by then.
  const LoopCase cases[] = {
      {.name = "nothing on offer", .entries = kNoMorePromotions, .calls = {"promo"}},

      {.name = "three promotions, then none",
       .script = [](ScriptedOrderServer& s) { s.OfferPromotions({Offered("7"), Offered("8"), Offered("9")}); },
       .entries = saved + "I:-1-[]Promotion number: 7\n" + saved + "I:-1-[]Promotion number: 8\n" + saved +
                  "I:-1-[]Promotion number: 9\n" + kNoMorePromotions,
       .calls = {"promo", "promoconf | promotionid=7", "promo", "promoconf | promotionid=8", "promo",
                 "promoconf | promotionid=9", "promo"},
       .download = {{"PR7.txt", SavedPromotion("7")}, {"PR8.txt", SavedPromotion("8")},
                    {"PR9.txt", SavedPromotion("9")}}},

      {.name = "the second of three cannot be saved",
       .script = [](ScriptedOrderServer& s) { s.OfferPromotions({Offered("7"), Offered("8"), Offered("9")}); },
       .prepare = [](const ClientInstall& c) { std::filesystem::create_directory(c.Path("download/PR8.txt")); },
       .entries = saved + "I:-1-[]Promotion number: 7\n" +
                  "E:-1-[]Download of the promotion failed. \nI:-1-[]Promotion number: 8\n"
                  "E:-1-[]Message: Cannot create file \"<dir>download/PR8.txt\". Is a directory\n"
                  "E:-1-[]Download of the promotion failed. \nI:-1-[]Promotion number: 8\n"
                  "E:-1-[]Message: Cannot create file \"<dir>download/PR8.txt\". Is a directory\n",
       .calls = {"promo", "promoconf | promotionid=7", "promo"},
       .download = {{"PR7.txt", SavedPromotion("7")}, {"PR8.txt", kDirectoryEntry}}},

      {.name = "confirmation refused: the file stays, nothing more is requested",
       .script =
           [](ScriptedOrderServer& s) {
             // The second promotion is on offer so that a loop that went on after the refusal
             // would show up as another promo request.
             s.OfferPromotions({Offered("7"), Offered("8")});
             // The refusal's code 3 turns up in the log: the first failure entry still carries 1,
             // while the message and the entries after it carry 3.
             s.Answer("promoconf", 1, Reply::Text(Refusal("promotion withdrawn", 3)));
           },
       .entries = "E:-1-[]Confirmation of the promotion failed. \nI:-1-[]Promotion number: 7\n"
                  "E:-3-[]Message: promotion withdrawn\n"
                  "E:-3-[]Download of the promotion failed. \nI:-1-[]Promotion number: 7\n"
                  "E:-3-[]Message: promotion withdrawn\n",
       .calls = {"promo", "promoconf | promotionid=7"},
       .download = {{"PR7.txt", SavedPromotion("7")}}},

      {.name = "id text 0042: saved under 42, confirmed as received",
       .script = [](ScriptedOrderServer& s) { s.OfferPromotions({Offered("0042")}); },
       .entries = saved + "I:-1-[]Promotion number: 42\n" + kNoMorePromotions,
       .calls = {"promo", "promoconf | promotionid=0042", "promo"},
       .download = {{"PR42.txt", SavedPromotion("0042")}}},

      {.name = "empty prefix: named by the number alone",
       .script = [](ScriptedOrderServer& s) { s.OfferPromotions({Offered("7")}); },
       .extra_client = "PromoPrefix=\r\nDNPrefix=\r\n",
       .entries = saved + "I:-1-[]Promotion number: 7\n" + kNoMorePromotions,
       .calls = {"promo", "promoconf | promotionid=7", "promo"},
       .download = {{"7.txt", SavedPromotion("7")}}},

      {.name = "first request refused",
       .script = [](ScriptedOrderServer& s) { s.Answer("promo", 1, Reply::Text(Refusal("no promotions today", 2))); },
       .entries = "E:-2-[]Download of the promotion failed. \nI:-1-[]Promotion number: 0\n"
                  "E:-2-[]Message: no promotions today\n",
       .calls = {"promo"}},
  };
  RunLoopCases(cases, Section::kPromotions);
}

TEST(DownloadRunTest, DeliveryNoteLoop) {
  const std::string saved = "I:-1-[]Delivery note saved and confirmed. \n";
  // A note is named by its id and its date, 815 and 20080315 giving 815_2008-03-15, with the
  // prefix in front for the file. Unlike a promotion's id, the note's id is confirmed as a number,
  // so "0815" is sent back as 815. The name in the log shows how far a failed note got: it is
  // empty when the request was refused, and "815_" when the id was read but the date "2008-03-15"
  // was not accepted.
  const LoopCase cases[] = {
      {.name = "nothing on offer", .entries = kNoMoreNotes, .calls = {"dn"}},

      {.name = "two notes, then none",
       .script = [](ScriptedOrderServer& s) { s.OfferNotes({Note("815", "20080315"), Note("816", "20080316")}); },
       .entries = saved + "I:-1-[]Delivery note: 815_2008-03-15\n" + saved +
                  "I:-1-[]Delivery note: 816_2008-03-16\n" + kNoMoreNotes,
       .calls = {"dn", "dnconf | noteid=815 | notedate=20080315", "dn", "dnconf | noteid=816 | notedate=20080316",
                 "dn"},
       .download = {{"DN815_2008-03-15.txt", SavedNote("815")}, {"DN816_2008-03-16.txt", SavedNote("816")}}},

      {.name = "id with leading zeros: confirmed in decimal, date as received",
       .script = [](ScriptedOrderServer& s) { s.OfferNotes({Note("0815", " 20080315 ")}); },
       .entries = saved + "I:-1-[]Delivery note: 815_2008-03-15\n" + kNoMoreNotes,
       .calls = {"dn", "dnconf | noteid=815 | notedate=20080315", "dn"},
       .download = {{"DN815_2008-03-15.txt", SavedNote("0815")}}},

      {.name = "confirmation refused: the file stays, nothing more is requested",
       .script =
           [](ScriptedOrderServer& s) {
             // Note 816 waits behind 815, so a loop that continued after the refused confirmation
             // would make a second dn request.
             s.OfferNotes({Note("815", "20080315"), Note("816", "20080316")});
             s.Answer("dnconf", 1, Reply::Text(Refusal("note unknown", 3)));
           },
       .entries = "E:-1-[]Confirmation of the delivery note failed. \nI:-1-[]Delivery note: 815_2008-03-15\n"
                  "E:-3-[]Message: note unknown\n"
                  "E:-3-[]Download of the delivery note failed. \nI:-1-[]Delivery note: 815_2008-03-15\n"
                  "E:-3-[]Message: note unknown\n",
       .calls = {"dn", "dnconf | noteid=815 | notedate=20080315"},
       .download = {{"DN815_2008-03-15.txt", SavedNote("815")}}},

      {.name = "empty prefix: named by the note's name alone",
       .script = [](ScriptedOrderServer& s) { s.OfferNotes({Note("815", "20080315")}); },
       .extra_client = "PromoPrefix=\r\nDNPrefix=\r\n",
       .entries = saved + "I:-1-[]Delivery note: 815_2008-03-15\n" + kNoMoreNotes,
       .calls = {"dn", "dnconf | noteid=815 | notedate=20080315", "dn"},
       .download = {{"815_2008-03-15.txt", SavedNote("815")}}},

      {.name = "first request refused",
       .script = [](ScriptedOrderServer& s) { s.Answer("dn", 1, Reply::Text(Refusal("no notes today", 2))); },
       .entries = "E:-2-[]Download of the delivery note failed. \nI:-1-[]Delivery note: \n"
                  "E:-2-[]Message: no notes today\n",
       .calls = {"dn"}},

      {.name = "a notedate with dashes is a bad date; the note is read but neither saved nor confirmed",
       .script = [](ScriptedOrderServer& s) { s.OfferNotes({Note("815", "2008-03-15")}); },
       .entries = "E:-1-[]Download of the delivery note failed. \nI:-1-[]Delivery note: 815_\n"
                  "E:-1-[]Message: The date of the delivery note is not valid.\n",
       .calls = {"dn"}},
  };
  // These rows run after a promotion section without errors, so a failing one must be summed up as
  // "download delivery note".
  RunLoopCases(cases, Section::kDeliveryNotes);
}

// A request that cannot reach the server ends its section after StartProc,
// skips what follows, and is reported after the summary.
TEST(DownloadRunTest, UnreachableServerAtTheFirstRequest) {
  // Takes the place of the section's End entry. The qualifier testing:: finds tolva::testing from
  // here, not the global namespace of GoogleTest. The text comes from a helper because the same
  // line is expected in the log and on stderr.
  const std::string aborted = "E:-1-[]Run aborted: " + testing::RefusedConnectionLine() + "\n\n";
  const std::string report = "Application Error: ESocketError: " + testing::RefusedConnectionLine() + "\n";
  // Without -DLONLY or an order argument, the log starts with an empty line and has no
  // confirmations section. The first row asks for both downloads, yet its log goes straight from
  // the abort to the summary: an unreachable server ends the whole run with exit code 1, whereas a
  // refused answer ends only its section.
  const RunCase cases[] = {
      {.name = "promotions: no delivery-note section follows",
       .args = {"-PROMO", "-DN"},
       .unreachable = true,
       .log = "\nI:-1-[]Start of processing: download promotion\n" + aborted + Summary("download promotion"),
       .exit_code = 1,
       .stderr_text = report},
      {.name = "delivery notes",
       .args = {"-DN"},
       .unreachable = true,
       .log = "\nI:-1-[]Start of processing: download delivery note\n" + aborted + Summary("download delivery note"),
       .exit_code = 1,
       .stderr_text = report},
  };
  RunAllAndCompare(cases);
}

// Any other failure of a request's post fails the item in hand as a refused
// or unreadable answer does: an uploaded order's confirmation ends the run at
// that order, already archived; a further confirmation, a promotion or a
// delivery note ends its section, and the next one runs.
TEST(DownloadRunTest, AFailedPostFailsTheItemInHand) {
  // Serves as both the order file and the expected archive content, so the archived copy must
  // match it byte for byte, CRLF included.
  constexpr char kOrder[] = "ITEM 100 2\r\nTOTAL 3\r\n";
  // The order's two lines arrive as line1 and line2 without their CRLF, and 4711 is the part of
  // the file name before the underscore. The blank after "checksum2=" belongs to the expected
  // value.
  const std::string upload = "up | line1=ITEM 100 2 | line2=TOTAL 3 | dealerordernumber=4711 | checksum1=2 | "
                             "checksum2= TOTAL 3";
  // The 1000 in this text is the limit set by small_limit; change both together.
  const std::string too_large = "Answer too large: the server's answer is longer than the limit of 1000 bytes "
                                "(MaxResponseBytes)";
  const std::string small_limit = "MaxResponseBytes=1000\r\n";
  // The single document line of 2000 characters is twice the limit on its own, so the answer is
  // too large whatever the other fields add.
  const Reply large_confirmation = Reply::Text("resultcode=1\r\n" + DocumentFields({std::string(2000, 'X')}));
  // With an empty body, the status line is all the log can quote as the message. The rows expect a
  // single request in spite of Retry-After, so the client must not try again.
  const Reply unavailable = Reply::Response("HTTP/1.1 503 Service Temporarily Unavailable", {"Retry-After: 1"}, "");
  // The upload and archive entries come before the error, because the order is already with the
  // server and filed away when its confirmation fails. No download section follows, although the
  // rows that use this log pass -PROMO and -DN.
  auto order_failed = [&](const std::string& message) {
    return "Transfer started: A\n\n"
           "I:-1-[]Start of processing: 4711_A.txt\n"
           "I:-1-[]4711_A.txt was uploaded successfully.\n"
           "I:-1-[]4711_A.txt was archived.\n"
           "E:-1-[]4711_A.txt - order confirmation could not be downloaded.\n"
           "E:-1-[]Message: " + message + "\n"
           "I:-1-[]End of processing: 4711_A.txt\n\n\n"
           "0 order file(s) not processed.\nRun stopped with an error at: 4711_A.txt\n";
  };
  // The script lambdas hold the replies above by reference, so those must live until
  // RunAllAndCompare has returned. In the first two rows, the calls end at ret, which proves that
  // promo and dn were not requested; in the later ones, the remaining sections still make their
  // requests.
  const RunCase cases[] = {
      {.name = "an uploaded order's confirmation larger than MaxResponseBytes",
       .args = {"A", "-PROMO", "-DN"},
       .orders = {{"4711_A.txt", kOrder}},
       .script = [&](ScriptedOrderServer& s) { s.Answer("ret", 1, large_confirmation); },
       .extra_client = small_limit,
       .log = order_failed(too_large),
       .calls = {upload, "ret | systemordernumber=815"},
       .archive = {{"4711_A_<stamp>.txt", kOrder}}},
      {.name = "an uploaded order's confirmation answered 503",
       .args = {"A", "-PROMO", "-DN"},
       .orders = {{"4711_A.txt", kOrder}},
       .script = [&](ScriptedOrderServer& s) { s.Answer("ret", 1, unavailable); },
       .log = order_failed("HTTP/1.1 503 Service Temporarily Unavailable"),
       .calls = {upload, "ret | systemordernumber=815"},
       .archive = {{"4711_A_<stamp>.txt", kOrder}}},
      {.name = "a further confirmation larger than MaxResponseBytes",
       .args = kDownloadArgs,
       .script =
           [&](ScriptedOrderServer& s) {
             // Without a confirmation on offer, the client would find nothing and make no ret
             // request that could fail. The log is written out here because DownloadLog has no
             // place for entries in this section; the summary names it as the failed one.
             s.OfferConfirmations({816});
             s.Answer("ret", 1, large_confirmation);
           },
       .extra_client = small_limit,
       .log = "Transfer started: download only\n\n"
              "I:-1-[]Start of processing: additional order confirmations\n"
              "E:-1-[]Message: " + too_large + "\n"
              "I:-1-[]End of processing: additional order confirmations\n\n"
              "I:-1-[]Start of processing: download promotion\n" + kNoMorePromotions +
              "I:-1-[]End of processing: download promotion\n\n"
              "I:-1-[]Start of processing: download delivery note\n" + kNoMoreNotes +
              "I:-1-[]End of processing: download delivery note\n\n" + Summary("additional order confirmations"),
       .calls = {"req", "ret | systemordernumber=816", "promo", "dn"}},
      {.name = "the promotion request answered 503",
       .args = kDownloadArgs,
       .script = [&](ScriptedOrderServer& s) { s.Answer("promo", 1, unavailable); },
       .log = DownloadLog("E:-1-[]Download of the promotion failed. \nI:-1-[]Promotion number: 0\n"
                          "E:-1-[]Message: HTTP/1.1 503 Service Temporarily Unavailable\n",
                          kNoMoreNotes),
       .calls = {"req", "promo", "dn"}},
      {.name = "the second delivery-note request answered 502",
       .args = kDownloadArgs,
       .script =
           [](ScriptedOrderServer& s) {
             // The first dn request delivers and confirms 815; only the second is answered 502.
             // The saved file and its entries must remain, and the failure is logged with an empty
             // note name, so the name of 815 must not carry over into the next round.
             s.OfferNotes({Note("815", "20080315")});
             s.Answer("dn", 2, Reply::Response("HTTP/1.1 502 Bad Gateway", {}, ""));
           },
       .log = DownloadLog(kNoMorePromotions,
                          "I:-1-[]Delivery note saved and confirmed. \nI:-1-[]Delivery note: 815_2008-03-15\n"
                          "E:-1-[]Download of the delivery note failed. \nI:-1-[]Delivery note: \n"
                          "E:-1-[]Message: HTTP/1.1 502 Bad Gateway\n"),
       .calls = {"req", "promo", "dn", "dnconf | noteid=815 | notedate=20080315", "dn"},
       .download = {{"DN815_2008-03-15.txt", SavedNote("815")}}},
  };
  RunAllAndCompare(cases);
}

}  // namespace
}  // namespace tolva::testing
