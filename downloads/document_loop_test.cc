// The document loop, written once, over both document types: each case runs
// as a promotion loop and as a delivery-note loop.
#include "downloads/document_loop.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/document_fixture.h"

namespace tolva::testing {
namespace {

// The answer to a confirmation that must succeed. A case lists it once for each document that
// should get through, so the number of copies is also the number of successful confirmations.
constexpr char kAccepted[] = "resultcode=1\r\nresultmessage=ok";

TYPED_TEST_SUITE(DocumentLoopTest, Loops, LoopName);

// Each row gives, in order, the case name, the offers, the answers to the confirmations, an
// optional setup step, the expected log entries, the expected files and the expected confirmation
// fields.
TYPED_TEST(DocumentLoopTest, SavesAndConfirmsEachDocumentUntilNoneOrAFailure) {
  using L = TypeParam;
  using T = DocumentLoopTest<L>;
  const std::string nothing = L::NothingOnOffer("0");
  // The message expected when a directory already sits where document 2 should be written. The
  // setup step of the case that uses it makes that directory.
  const std::string name_taken =
      "Cannot create file \"" + PathText(this->Download() + T::FileName(2)) + "\". Is a directory";
  // Document 1 is saved, but its confirmation gets the answer given, which
  // fails it with the flag and message given; the closing entries repeat them.
  auto confirmation_failed = [](const char* name, const std::string& answer, int flag,
                                const std::string& message) -> LoopCase {
    // The file stays expected although the confirmation failed, because saving comes first. With
    // flag 3 the first entry is Failure(kConfirmFailedKey, 1, ..., 3, ...) and the closing one is
    // Failure(kSaveFailedKey, 3, ..., 3, ...): only the closing entry carries the flag in both
    // places.
    return {name,
            {T::Offer(1)},
            {answer},
            nullptr,
            Join({T::Failure(L::kConfirmFailedKey, 1, L::Name(1), flag, message),
                  T::Failure(L::kSaveFailedKey, flag, L::Name(1), flag, message)}),
            {T::SavedFile(1)},
            {L::ConfirmationFields(1)}};
  };
  // Cases that end in a failure list no offer after the failing one, since the loop must stop
  // there; the others end with an offer whose id is 0 or negative. An answer starting with "!"
  // stands for a post that failed, and each CR LF in its text is logged as two spaces, so "# 111",
  // CR LF, "Connection refused" becomes "# 111  Connection refused".
  const LoopCase cases[] = {
      {"nothing on offer", {nothing}, {}, nullptr, {T::NoMore()}, {}, {}},
      {"a negative id ends the offer", {L::NothingOnOffer("-1")}, {}, nullptr, {T::NoMore()}, {}, {}},
      {"three, then none",
       {T::Offer(1), T::Offer(2), T::Offer(3), nothing},
       {kAccepted, kAccepted, kAccepted},
       nullptr,
       Join({T::Saved(1), T::Saved(2), T::Saved(3), {T::NoMore()}}),
       {T::SavedFile(1), T::SavedFile(2), T::SavedFile(3)},
       {L::ConfirmationFields(1), L::ConfirmationFields(2), L::ConfirmationFields(3)}},
      {"the second of three cannot be saved",
       {T::Offer(1), T::Offer(2)},
       {kAccepted},
       [&] { this->root.Make("download/" + T::FileName(2)); },
       Join({T::Saved(1), Twice(T::Failure(L::kSaveFailedKey, 1, L::Name(2), 1, name_taken))}),
       {T::SavedFile(1), {T::FileName(2), kDirectoryEntry}},
       {L::ConfirmationFields(1)}},
      confirmation_failed("confirmation refused", "resultcode=0\r\nsourceflag=3\r\nresultmessage=unknown document", 3,
                          "unknown document"),
      confirmation_failed("confirmation not delivered: no connection", "!Socket Error # 111\r\nConnection refused", 1,
                          "Socket Error # 111  Connection refused"),
      confirmation_failed("confirmation not delivered: an HTTP error",
                          "!HTTP/1.1 503 Service Unavailable\r\nretry later", 1,
                          "HTTP/1.1 503 Service Unavailable  retry later"),
      {"empty prefix",
       {T::Offer(1), nothing},
       {kAccepted},
       [&] { L::Prefix(this->settings) = ""; },
       Join({T::Saved(1), {T::NoMore()}}),
       {{L::Name(1) + ".txt", T::SavedFile(1).second}},
       {L::ConfirmationFields(1)}},
      // The refusal's head fields are not read: the name entry has no id.
      {"first request refused",
       {"resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked\r\n" + L::HeadFields(1)},
       {},
       nullptr,
       T::Failure(L::kSaveFailedKey, 2, L::kUnreadName, 2, "dealer blocked"),
       {},
       {}},
      // The second offer carries the third's check text.
      {"check text differs",
       {T::Offer(1), T::Offer(2, CheckText(L::DocumentLines(3)))},
       {kAccepted},
       nullptr,
       Join({T::Saved(1), T::Failure(L::kSaveFailedKey, 1, L::Name(2), 1, "ErrChecksum")}),
       {T::SavedFile(1)},
       {L::ConfirmationFields(1)}},
      {"the disk is full",
       {T::Offer(1)},
       {},
       [&] {
         this->env.fault = [](const std::string& call, const std::string&) {
           // Only appending fails, so the error strikes while the document is being written. No
           // file and no confirmation may result, and the failure is logged twice, as for any
           // failed save.
           if (call == "Append") throw EWriteError("Stream write error");
         };
       },
       Twice(T::Failure(L::kSaveFailedKey, 1, L::Name(1), 1, "Stream write error")),
       {},
       {}},
  };
  for (const LoopCase& c : cases) this->ExpectRun(c);
}

}  // namespace
}  // namespace tolva::testing
