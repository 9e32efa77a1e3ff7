#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/tolva_main.h"
#include "platform/errors.h"
#include "server/tolva_dnote_classes.h"
#include "downloads/document_test_support.h"
#include "tests/form_fixture.h"

namespace tolva {
namespace {

using testing::FileContents;
using testing::FormTest;
using testing::kDirectoryEntry;
using testing::Contents;
using testing::CrLfFile;
using testing::DocumentAnswer;
using testing::Join;
using testing::kLoginPom;
using testing::kNoLetter;
using testing::LoginPomAnd;
using testing::Lines;
using testing::Twice;

constexpr char kNoNote[] = "resultcode=1\r\nnotedate=20080315\r\nchecksum1=0\r\nnoteid=0";
constexpr char kAccepted[] = "resultcode=1\r\nresultmessage=ok";

// The lines of note id, the last one ending in its check text.
Lines NoteLines(int id) {
  return {"DELIVERY " + std::to_string(id), "", "Stra\xDF" "e 1  ", "POS 3  TOTAL 00000000" + std::to_string(id)};
}

// An offer of note id with the given date text.
std::string Offer(int id, const std::string& date, const std::string& check_text = "") {
  return DocumentAnswer("notedate=" + date + "\r\nnoteid=" + std::to_string(id) + "\r\n", NoteLines(id), check_text);
}

Lines Section(const Lines& entries) { return testing::SectionLog("download delivery note", entries); }

class DeliveryNoteTest : public FormTest {
 protected:
  void SetUp() override { LoadStandardSettings(); }
  std::string Download() const { return Dir() + "download/"; }
};

TEST_F(DeliveryNoteTest, TheLoopSavesAndConfirmsEachNoteUntilNoneOrAFailure) {
  struct Case {
    const char* name;
    Lines offers;         // answers to the note requests, in order
    Lines confirmations;  // answers to the confirmations; "!" + text fails the post
    std::function<void()> arrange;
    Lines entries;        // the section's entries between StartProc and EndProc
    Contents files;
    std::vector<Lines> confirmed;  // the fields after the login fields of each confirmation
  };
  const std::string name_taken = "Cannot create file \"" + Download() + "DN816_2008-03-16.txt\". Is a directory";
  const Case cases[] = {
      {"nothing on offer", {kNoNote}, {}, nullptr, {"I:-1-NoMoredNotes "}, {}, {}},
      {"a negative id ends the offer", {"resultcode=1\r\nnotedate=20080315\r\nchecksum1=0\r\nnoteid=-1"}, {},
       nullptr, {"I:-1-NoMoredNotes "}, {}, {}},
      {"nothing on offer without a date", {"resultcode=1\r\nchecksum1=0\r\nnoteid=0"}, {}, nullptr,
       {"E:-1-ErrDNDown ", "I:-1-DNote 0_", "E:-1-ServerMessage ErrDNoteDate"}, {}, {}},
      {"nothing on offer without an id", {"resultcode=1\r\nnotedate=20080315\r\nchecksum1=0"}, {}, nullptr,
       {"E:-1-ErrDNDown ", "I:-1-DNote ", "E:-1-ServerMessage ErrParseResponse"}, {}, {}},
      {"two, then none",
       {Offer(815, "20080315"), Offer(816, " 20080316 "), kNoNote},
       {kAccepted, kAccepted},
       nullptr,
       {"I:-1-SuccDN ", "I:-1-DNote 815_2008-03-15", "I:-1-SuccDN ", "I:-1-DNote 816_2008-03-16",
        "I:-1-NoMoredNotes "},
       {{"DN815_2008-03-15.txt", CrLfFile(NoteLines(815))}, {"DN816_2008-03-16.txt", CrLfFile(NoteLines(816))}},
       {{"noteid=815", "notedate=20080315"}, {"noteid=816", "notedate=20080316"}}},
      {"the second of two cannot be saved",
       {Offer(815, "20080315"), Offer(816, "20080316")},
       {kAccepted},
       [&] { root.Make("download/DN816_2008-03-16.txt"); },
       Join({{"I:-1-SuccDN ", "I:-1-DNote 815_2008-03-15"},
             Twice({"E:-1-ErrDNDown ", "I:-1-DNote 816_2008-03-16", "E:-1-ServerMessage " + name_taken})}),
       {{"DN815_2008-03-15.txt", CrLfFile(NoteLines(815))}, {"DN816_2008-03-16.txt", kDirectoryEntry}},
       {{"noteid=815", "notedate=20080315"}}},
      {"confirmation refused",
       {Offer(815, "20080315")},
       {"resultcode=0\r\nsourceflag=3\r\nresultmessage=unknown note"},
       nullptr,
       {"E:-1-ErrDNConf ", "I:-1-DNote 815_2008-03-15", "E:-3-ServerMessage unknown note", "E:-3-ErrDNDown ",
        "I:-1-DNote 815_2008-03-15", "E:-3-ServerMessage unknown note"},
       {{"DN815_2008-03-15.txt", CrLfFile(NoteLines(815))}},
       {{"noteid=815", "notedate=20080315"}}},
      {"confirmation not delivered",
       {Offer(815, "20080315")},
       {"!HTTP/1.1 503 Service Unavailable\r\nretry later"},
       nullptr,
       Join({{"E:-1-ErrDNConf ", "I:-1-DNote 815_2008-03-15",
              "E:-1-ServerMessage HTTP/1.1 503 Service Unavailable  retry later"},
             {"E:-1-ErrDNDown ", "I:-1-DNote 815_2008-03-15",
              "E:-1-ServerMessage HTTP/1.1 503 Service Unavailable  retry later"}}),
       {{"DN815_2008-03-15.txt", CrLfFile(NoteLines(815))}},
       {{"noteid=815", "notedate=20080315"}}},
      {"empty prefix",
       {Offer(815, "20080315"), kNoNote},
       {kAccepted},
       [&] { FormTestAccess::DNPrefix(*form) = ""; },
       {"I:-1-SuccDN ", "I:-1-DNote 815_2008-03-15", "I:-1-NoMoredNotes "},
       {{"815_2008-03-15.txt", CrLfFile(NoteLines(815))}},
       {{"noteid=815", "notedate=20080315"}}},
      {"first request refused",
       {"resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked\r\nnotedate=20080315\r\nnoteid=815"},
       {},
       nullptr,
       {"E:-2-ErrDNDown ", "I:-1-DNote ", "E:-2-ServerMessage dealer blocked"},
       {},
       {}},
      // The dashes fail the date, yet id, lines and check text are still read.
      {"a date with dashes", {Offer(815, "2008-03-15")}, {}, nullptr,
       {"E:-1-ErrDNDown ", "I:-1-DNote 815_", "E:-1-ServerMessage ErrDNoteDate"}, {}, {}},
      {"a date with dashes and a wrong check text", {Offer(815, "2008-03-15", "wrong")}, {}, nullptr,
       {"E:-1-ErrDNDown ", "I:-1-DNote 815_", "E:-1-ServerMessage ErrChecksum"}, {}, {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Download());
    root.Make("download");
    FormTestAccess::DNPrefix(*form) = "DN";
    form->SetLogFileName("run.log");
    http->Reset();
    for (const std::string& offer : c.offers) http->Reply("dn", offer);
    for (const std::string& answer : c.confirmations) {
      if (answer[0] == '!') http->Fail("dnconf", answer.substr(1)); else http->Reply("dnconf", answer);
    }
    if (c.arrange) c.arrange();

    EXPECT_NO_THROW(form->ProcessRun(kNoLetter, kFlagDeliveryNotes)) << c.name;

    EXPECT_EQ(LogLines(), Section(c.entries)) << c.name;
    EXPECT_EQ(FileContents(Download()), c.files) << c.name;
    EXPECT_EQ(http->FieldsPostedTo("dn"), std::vector<Lines>(c.offers.size(), kLoginPom)) << c.name;
    std::vector<Lines> confirmations;
    for (const Lines& fields : c.confirmed) confirmations.push_back(LoginPomAnd(fields));
    EXPECT_EQ(http->FieldsPostedTo("dnconf"), confirmations) << c.name;
    EXPECT_EQ(http->posts.size(), c.offers.size() + c.confirmed.size()) << c.name;
  }
}

TEST_F(DeliveryNoteTest, ADashedDateIsABadDateButTheRestOfTheNoteIsRead) {
  struct Case {
    const char* name;
    std::string check_text;
    std::string message;
  };
  const Case cases[] = {
      {"check text matches", "", "ErrDNoteDate"},
      {"check text differs", "wrong", "ErrChecksum"},
  };
  for (const auto& c : cases) {
    http->Reset();
    http->Reply("dn", Offer(815, "2008-03-15", c.check_text));
    std::unique_ptr<TDNResult> note = form->RequestDeliveryNote();
    EXPECT_EQ(note->ResultCode, 0) << c.name;
    EXPECT_EQ(note->SourceFlag, 1) << c.name;
    EXPECT_EQ(note->ResultMessage, c.message) << c.name;
    EXPECT_EQ(note->NoteId, 815) << c.name;
    EXPECT_EQ(note->NoteDate, "") << c.name;
    EXPECT_EQ(note->NoteName, "815_") << c.name;
    EXPECT_EQ(note->Lines, NoteLines(815)) << c.name;
  }
}

TEST_F(DeliveryNoteTest, ARequestThatCannotBePostedEndsTheRunAfterTheSummary) {
  struct Case {
    const char* name;
    Lines offers_before_failure;
    Lines entries;
    Contents files;
  };
  const Case cases[] = {
      {"at the first request", {}, {}, {}},
      {"after one note", {Offer(815, "20080315")}, {"I:-1-SuccDN ", "I:-1-DNote 815_2008-03-15"},
       {{"DN815_2008-03-15.txt", CrLfFile(NoteLines(815))}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Download());
    root.Make("download");
    form->SetLogFileName("run.log");
    http->Reset();
    http->Reply("promo", "resultcode=1\r\npromotionid=0\r\nchecksum1=0");
    for (const std::string& offer : c.offers_before_failure) http->Reply("dn", offer);
    http->Fail("dn", "Socket Error # 111\r\nConnection refused");
    http->Reply("dnconf", kAccepted);

    EXPECT_THROW(form->ProcessRun(kNoLetter, kFlagPromotions | kFlagDeliveryNotes), Exception) << c.name;

    // The promotion section is complete; the note section has no EndProc; the
    // failure and a summary that names the section follow.
    EXPECT_EQ(LogLines(), Join({{"", "I:-1-StartProc download promotion", "I:-1-NoMorePromotions ",
                                 "I:-1-EndProc download promotion", "", "I:-1-StartProc download delivery note"},
                                c.entries,
                                {"E:-1-ErrAbort Socket Error # 111  Connection refused", "", "0 OrdPending",
                                 "ErrOn download delivery note"}}))
        << c.name;
    EXPECT_EQ(FileContents(Download()), c.files) << c.name;
  }
}

}  // namespace
}  // namespace tolva
