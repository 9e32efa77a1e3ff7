#pragma once

// What the promotion and delivery-note tests share: documents as the server
// offers them and as they are saved, each document loop as the tests see it
// (PromotionLoop, DeliveryNoteLoop), the entries a loop writes (Documents),
// and a fixture that runs one loop's unit alone and checks everything it
// leaves.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "downloads/delivery_notes.h"
#include "downloads/promotions.h"
#include "settings/settings.h"
#include "tests/test_constants.h"
#include "tests/unit_fixture.h"

namespace tolva::testing {

using Contents = std::map<std::string, std::string>;

// A saved document: every line followed by CR LF.
inline std::string CrLfFile(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The check text of a document: the last 15 characters of its last line.
inline std::string CheckText(const Lines& lines) { return lines.back().substr(lines.back().size() - 15); }

// A success answer with the given head fields ("name=value\r\n" each) and the
// document's lines; checksum2 is the document's check text unless check_text
// is given. Empty lines are left out, as a server may.
inline std::string DocumentAnswer(const std::string& head_fields, const Lines& lines,
                                  const std::string& check_text = "") {
  std::string text = "resultcode=1\r\nresultmessage=here\r\n" + head_fields +
                     "checksum1=" + std::to_string(lines.size()) + "\r\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].empty()) text += "line" + std::to_string(i + 1) + "=" + lines[i] + "\r\n";
  }
  return text + "checksum2=" + (check_text.empty() ? CheckText(lines) : check_text) + "\r\n";
}

inline Lines Join(std::initializer_list<Lines> groups) {
  Lines joined;
  for (const Lines& group : groups) joined.insert(joined.end(), group.begin(), group.end());
  return joined;
}

inline Lines Twice(const Lines& group) { return Join({group, group}); }

// The promotion loop. Document k of a test is promotion k.
struct PromotionLoop {
  static constexpr char kSection[] = "download promotion";
  static constexpr char kRequest[] = "promo";
  static constexpr char kConfirm[] = "promoconf";
  static constexpr char kSavedKey[] = "SuccPromo";
  static constexpr char kNameKey[] = "PromoID";
  static constexpr char kNoMoreKey[] = "NoMorePromotions";
  static constexpr char kSaveFailedKey[] = "ErrPromoDown";
  static constexpr char kConfirmFailedKey[] = "ErrPromoConf";
  static constexpr char kPrefix[] = "PR";
  static constexpr char kUnreadName[] = "0";  // the name entry of an offer that was not read
  static std::string& Prefix(Settings& settings) { return settings.promo_prefix; }
  using Unit = PromotionDownloads;
  static int32_t Download(Unit& unit) { return unit.DownloadPromotions(); }
  // The only request that sends the ECPRO expert code.
  static const Lines& RequestLogin() { return kLoginPro; }

  // An answer with nothing on offer under the id text given.
  static std::string NothingOnOffer(const std::string& id_text) {
    return "resultcode=1\r\npromotionid=" + id_text + "\r\nchecksum1=0";
  }
  // The lines of promotion n, the last one ending in its check text.
  static Lines PromotionLines(int n) {
    return {"PROMOTION " + std::to_string(n), "", "Kaffee \xE4\xF6\xFC  1,99",
            "END 00000000000000" + std::to_string(n)};
  }
  // An offer of the lines of promotion n under the id text given.
  static std::string PromotionOffer(const std::string& id_text, int n, const std::string& check_text = "") {
    return DocumentAnswer("promotionid=" + id_text + "\r\n", PromotionLines(n), check_text);
  }
  static Lines DocumentLines(int k) { return PromotionLines(k); }
  static std::string HeadFields(int k) { return "promotionid=" + std::to_string(k) + "\r\n"; }
  static std::string Name(int k) { return std::to_string(k); }
  static Lines ConfirmationFields(int k) { return {"promotionid=" + std::to_string(k)}; }
};

// The delivery-note loop. Document k of a test is note 814 + k of the
// (14 + k)th of March 2008; the second one's date comes with blanks around it.
struct DeliveryNoteLoop {
  static constexpr char kSection[] = "download delivery note";
  static constexpr char kRequest[] = "dn";
  static constexpr char kConfirm[] = "dnconf";
  static constexpr char kSavedKey[] = "SuccDN";
  static constexpr char kNameKey[] = "DNote";
  static constexpr char kNoMoreKey[] = "NoMoredNotes";
  static constexpr char kSaveFailedKey[] = "ErrDNDown";
  static constexpr char kConfirmFailedKey[] = "ErrDNConf";
  static constexpr char kPrefix[] = "DN";
  static constexpr char kUnreadName[] = "";
  static std::string& Prefix(Settings& settings) { return settings.dn_prefix; }
  using Unit = DeliveryNoteDownloads;
  static int32_t Download(Unit& unit) { return unit.DownloadDeliveryNotes(); }
  static const Lines& RequestLogin() { return kLoginPom; }

  static std::string NothingOnOffer(const std::string& id_text) {
    return "resultcode=1\r\nnotedate=20080315\r\nchecksum1=0\r\nnoteid=" + id_text;
  }
  // The lines of note id, the last one ending in its check text.
  static Lines NoteLines(int id) {
    return {"DELIVERY " + std::to_string(id), "", "Stra\xDF" "e 1  ", "POS 3  TOTAL 00000000" + std::to_string(id)};
  }
  // An offer of note id with the given date text.
  static std::string NoteOffer(int id, const std::string& date, const std::string& check_text = "") {
    return DocumentAnswer(NoteHead(id, date), NoteLines(id), check_text);
  }
  static std::string NoteHead(int id, const std::string& date) {
    return "notedate=" + date + "\r\nnoteid=" + std::to_string(id) + "\r\n";
  }
  static int Id(int k) { return 814 + k; }
  static Lines DocumentLines(int k) { return NoteLines(Id(k)); }
  static std::string Date(int k) { return "200803" + std::to_string(14 + k); }
  static std::string DateText(int k) { return k == 2 ? " " + Date(k) + " " : Date(k); }
  static std::string HeadFields(int k) { return NoteHead(Id(k), DateText(k)); }
  static std::string Name(int k) { return std::to_string(Id(k)) + "_2008-03-" + std::to_string(14 + k); }
  // The date as received but for the blanks, not as formatted for the file name.
  static Lines ConfirmationFields(int k) { return {"noteid=" + std::to_string(Id(k)), "notedate=" + Date(k)}; }
};

// Both loops, for the tests written once over both, named by their documents.
using Loops = ::testing::Types<PromotionLoop, DeliveryNoteLoop>;
struct LoopName {
  template <class Loop>
  static std::string GetName(int) {
    return std::is_same_v<Loop, PromotionLoop> ? "Promotions" : "DeliveryNotes";
  }
};

// One run of a document loop alone: what the server answers and what the
// loop must leave.
struct LoopCase {
  const char* name;
  Lines offers;         // answers to the document requests, in order
  Lines confirmations;  // answers to the confirmations; "!" + text fails the post
  std::function<void()> arrange;
  Lines entries;        // the entries the loop writes, its whole log
  Contents files;       // what download/ holds after the run
  std::vector<Lines> confirmed;  // the fields after the login fields of each confirmation
};

// The entries and files of documents of Loop: document k as offered, saved
// and failed.
template <class Loop>
struct Documents {
  // An offer of document k.
  static std::string Offer(int k, const std::string& check_text = "") {
    return DocumentAnswer(Loop::HeadFields(k), Loop::DocumentLines(k), check_text);
  }
  // The entries of document k saved and confirmed.
  static Lines Saved(int k) { return {Entry('I', 1, Loop::kSavedKey, ""), NameEntry(Loop::Name(k))}; }
  static std::string NoMore() { return Entry('I', 1, Loop::kNoMoreKey, ""); }
  // A failure entry, the document's name and the message, as the loop writes them.
  static Lines Failure(const char* key, int key_code, const std::string& name, int message_code,
                       const std::string& message) {
    return {Entry('E', key_code, key, ""), NameEntry(name), Entry('E', message_code, "ServerMessage", message)};
  }
  // Document k as saved under the standard prefix.
  static std::pair<const std::string, std::string> SavedFile(int k) {
    return {FileName(k), CrLfFile(Loop::DocumentLines(k))};
  }
  static std::string FileName(int k) { return Loop::kPrefix + Loop::Name(k) + ".txt"; }

 private:
  static std::string Entry(char kind, int code, const std::string& key, const std::string& text) {
    return std::string(1, kind) + ":-" + std::to_string(code) + "-" + key + " " + text;
  }
  static std::string NameEntry(const std::string& name) { return Entry('I', 1, Loop::kNameKey, name); }
};

// Runs Loop's unit alone in a fresh download directory with the standard
// prefix, and checks its log, the files saved and every post.
template <class Loop>
class DocumentLoopTest : public UnitTest, public Documents<Loop> {
 protected:
  void SetUp() override { LoadStandardSettings(); }
  std::string Download() const { return Dir() + "download/"; }

  void ExpectRun(const LoopCase& c) {
    std::filesystem::remove_all(Download());
    root.Make("download");
    Loop::Prefix(settings) = Loop::kPrefix;
    OpenLog("run.log");
    http->Reset();
    for (const std::string& offer : c.offers) http->Reply(Loop::kRequest, offer);
    for (const std::string& answer : c.confirmations) {
      if (answer[0] == '!') http->Fail(Loop::kConfirm, answer.substr(1)); else http->Reply(Loop::kConfirm, answer);
    }
    env.fault = nullptr;
    if (c.arrange) c.arrange();

    EXPECT_NO_THROW(Loop::Download(unit)) << c.name;
    env.fault = nullptr;

    EXPECT_EQ(LogLines(), c.entries) << c.name;
    EXPECT_EQ(FileContents(Download()), c.files) << c.name;
    EXPECT_EQ(http->FieldsPostedTo(Loop::kRequest), std::vector<Lines>(c.offers.size(), Loop::RequestLogin()))
        << c.name;
    std::vector<Lines> confirmations;
    for (const Lines& fields : c.confirmed) confirmations.push_back(LoginPomAnd(fields));
    EXPECT_EQ(http->FieldsPostedTo(Loop::kConfirm), confirmations) << c.name;
    EXPECT_EQ(http->posts.size(), c.offers.size() + c.confirmed.size()) << c.name;
  }

  typename Loop::Unit unit{context};
};

}  // namespace tolva::testing
