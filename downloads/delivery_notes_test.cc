// What is particular to delivery notes, above all their date; the loop over
// both document types is in document_loop_test.cc.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/tolva_dnote_classes.h"
#include "tests/document_fixture.h"

namespace tolva {
namespace {

using testing::DeliveryNoteLoop;
using testing::Lines;
using testing::LoopCase;

using DeliveryNoteTest = testing::DocumentLoopTest<DeliveryNoteLoop>;

// A record that fails to parse has ResultCode 0, so RunDocumentLoop skips its body and writes only
// the closing failure group. That is why even an offer of nothing ends with ErrDNDown here and not
// with NoMoredNotes, and why no file or receipt is expected.
TEST_F(DeliveryNoteTest, AnOfferWithoutAUsableDateOrIdEndsTheLoop) {
  // Each case lists the answers to the requests, the answers to the confirmations, the expected
  // log entries, the expected files and the expected receipts. The logged name is the id, an
  // underscore and the formatted date, so an unusable date leaves "815_" and a missing id leaves
  // nothing.
  const LoopCase cases[] = {
      {"nothing on offer without a date", {"resultcode=1\r\nchecksum1=0\r\nnoteid=0"}, {}, nullptr,
       {"E:-1-ErrDNDown ", "I:-1-DNote 0_", "E:-1-ServerMessage ErrDNoteDate"}, {}, {}},
      {"nothing on offer without an id", {"resultcode=1\r\nnotedate=20080315\r\nchecksum1=0"}, {}, nullptr,
       {"E:-1-ErrDNDown ", "I:-1-DNote ", "E:-1-ServerMessage ErrParseResponse"}, {}, {}},
      // The dashes fail the date, yet id, lines and check text are still read.
      {"a date with dashes", {DeliveryNoteLoop::NoteOffer(815, "2008-03-15")}, {}, nullptr,
       {"E:-1-ErrDNDown ", "I:-1-DNote 815_", "E:-1-ServerMessage ErrDNoteDate"}, {}, {}},
      {"a date with dashes and a wrong check text", {DeliveryNoteLoop::NoteOffer(815, "2008-03-15", "wrong")}, {},
       nullptr, {"E:-1-ErrDNDown ", "I:-1-DNote 815_", "E:-1-ServerMessage ErrChecksum"}, {}, {}},
  };
  for (const LoopCase& c : cases) ExpectRun(c);
}

// The receipt confirms id and date: note 7 of another day is another note,
// note 7 of the same day offered again after its receipt is the repeat.
TEST_F(DeliveryNoteTest, ANoteIsOfferedAgainOnlyUnderTheIdAndDateItsReceiptConfirmed) {
  constexpr char kAccepted[] = "resultcode=1\r\nresultmessage=ok";
  const std::string nothing = DeliveryNoteLoop::NothingOnOffer("0");
  const std::string seventh_of_15th = DeliveryNoteLoop::NoteOffer(7, "20080315");
  const Lines saved_15th = {"I:-1-SuccDN ", "I:-1-DNote 7_2008-03-15"};
  const Lines receipt_15th = {"noteid=7", "notedate=20080315"};
  // A repeat is caught before save and confirm, so it adds just the closing group, with the
  // document's name after the ErrRepeat text.
  const Lines repeat_15th = {"E:-1-ErrDNDown ", "I:-1-DNote 7_2008-03-15", "E:-1-ServerMessage ErrRepeat 7_2008-03-15"};
  // The note's lines are built from the id alone, so the note of the 16th is expected to have this
  // same file content.
  const std::string file_15th = testing::CrLfFile(DeliveryNoteLoop::NoteLines(7));
  // The first case confirms two different receipts for id 7 and then runs out of offers. The other
  // two queue a single confirmation answer because the second offer breaks the loop. In the last
  // one "07" is parsed to the number 7 and written back as "7", which gives the receipt already
  // confirmed.
  const LoopCase cases[] = {
      {"the same id of another date",
       {seventh_of_15th, DeliveryNoteLoop::NoteOffer(7, "20080316"), nothing},
       {kAccepted, kAccepted},
       nullptr,
       testing::Join({saved_15th, {"I:-1-SuccDN ", "I:-1-DNote 7_2008-03-16", "I:-1-NoMoredNotes "}}),
       {{"DN7_2008-03-15.txt", file_15th}, {"DN7_2008-03-16.txt", file_15th}},
       {receipt_15th, {"noteid=7", "notedate=20080316"}}},
      {"the same id and date", {seventh_of_15th, seventh_of_15th}, {kAccepted}, nullptr,
       testing::Join({saved_15th, repeat_15th}), {{"DN7_2008-03-15.txt", file_15th}}, {receipt_15th}},
      // Confirmed in decimal, so the same receipt.
      {"the same id written with a leading zero",
       {seventh_of_15th,
        testing::DocumentAnswer("notedate=20080315\r\nnoteid=07\r\n", DeliveryNoteLoop::NoteLines(7))},
       {kAccepted}, nullptr, testing::Join({saved_15th, repeat_15th}),
       {{"DN7_2008-03-15.txt", file_15th}}, {receipt_15th}},
  };
  for (const LoopCase& c : cases) ExpectRun(c);
}

// Calls the request directly, without the loop, to check the fields of the record that the loop
// would only report as a failure.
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
    // Both cases share the fixture's HTTP double, so each one starts by resetting it.
    http->Reset();
    http->Reply("dn", DeliveryNoteLoop::NoteOffer(815, "2008-03-15", c.check_text));
    std::unique_ptr<TDNResult> note = unit.RequestDeliveryNote();
    EXPECT_EQ(note->ResultCode, 0) << c.name;
    EXPECT_EQ(note->SourceFlag, 1) << c.name;
    EXPECT_EQ(note->ResultMessage, c.message) << c.name;
    EXPECT_EQ(note->NoteId, 815) << c.name;
    // The rejected date is left empty and not kept as received, which is also why the name below
    // ends at the underscore.
    EXPECT_EQ(note->NoteDate, "") << c.name;
    EXPECT_EQ(note->NoteName, "815_") << c.name;
    EXPECT_EQ(note->Lines, DeliveryNoteLoop::NoteLines(815)) << c.name;
  }
}

}  // namespace
}  // namespace tolva
