// The download sections within a run, over both document types: a request
// that fails ends its section or the run, and the summary names the section.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>

#include "app/tolva_main.h"
#include "net/http_errors.h"
#include "platform/errors.h"
#include "tests/document_fixture.h"
#include "tests/form_fixture.h"

namespace tolva::testing {
namespace {

constexpr char kAccepted[] = "resultcode=1\r\nresultmessage=ok";

// A run of the standard settings, with Loop's documents.
template <class Loop>
class DownloadSectionTest : public FormTest, public Documents<Loop> {
 protected:
  void SetUp() override { LoadStandardSettings(); }
  std::string Download() const { return Dir() + "download/"; }
};

TYPED_TEST_SUITE(DownloadSectionTest, Loops, LoopName);

// Both loops run, promotions first; L's requests fail as fail says (after
// offers_before_failure were answered), the other loop finds nothing on offer.
template <class L>
class BothLoopsRun {
 public:
  using Other = std::conditional_t<std::is_same_v<L, PromotionLoop>, DeliveryNoteLoop, PromotionLoop>;
  static constexpr bool kRunsFirst = std::is_same_v<L, PromotionLoop>;

  // The other section's whole entries, as it finds nothing on offer.
  static Lines OtherSection() {
    return {"", std::string("I:-1-StartProc ") + Other::kSection, std::string("I:-1-") + Other::kNoMoreKey + " ",
            std::string("I:-1-EndProc ") + Other::kSection};
  }

  static void Arrange(FakeHttpClient& http, const Lines& offers_before_failure,
                      const std::function<void()>& fail) {
    http.Reset();
    http.failures.clear();
    http.Reply(Other::kRequest, Other::NothingOnOffer("0"));
    for (const std::string& offer : offers_before_failure) http.Reply(L::kRequest, offer);
    http.Reply(L::kConfirm, kAccepted);
    // The failure hits the request after the answered ones.
    http.during_post = [requests = size_t{0}, after = offers_before_failure.size(),
                        fail](const std::string& endpoint) mutable {
      if (endpoint == L::kRequest && requests++ == after) fail();
    };
  }
};

// A request that never reached the server ends the run: the section has no
// EndProc, and the failure and a summary that names the section are still
// written; a failed promotion request leaves the notes unasked.
TYPED_TEST(DownloadSectionTest, ARequestThatNeverReachedTheServerEndsTheRunAfterTheSummary) {
  using L = TypeParam;
  using T = DownloadSectionTest<L>;
  using Run = BothLoopsRun<L>;
  struct Case {
    const char* name;
    Lines offers_before_failure;
    Lines entries;
    Contents files;
  };
  const Case cases[] = {
      {"at the first request", {}, {}, {}},
      {"after one document", {T::Offer(1)}, T::Saved(1), {T::SavedFile(1)}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(this->Download());
    this->root.Make("download");
    this->form->SetLogFileName("run.log");
    Run::Arrange(*this->http, c.offers_before_failure,
                 [&] { this->http->FailBeforeSending(L::kRequest, "Socket Error # 111\r\nConnection refused"); });

    EXPECT_THROW(this->form->ProcessRun(kNoLetter, {.promotions = true, .delivery_notes = true}), Exception) << c.name;
    this->http->during_post = nullptr;

    EXPECT_EQ(this->LogLines(),
              Join({Run::kRunsFirst ? Lines{} : Run::OtherSection(), {"", std::string("I:-1-StartProc ") + L::kSection},
                    c.entries,
                    {"E:-1-ErrAbort Socket Error # 111  Connection refused", "", "0 OrdPending",
                     std::string("ErrOn ") + L::kSection}}))
        << c.name;
    EXPECT_EQ(FileContents(this->Download()), c.files) << c.name;
    EXPECT_EQ(this->http->FieldsPostedTo(Run::Other::kRequest).size(), Run::kRunsFirst ? 0u : 1u) << c.name;
  }
}

// Any other failure of a request's post ends its section as a refused offer
// does, and the run goes on with the next section.
TYPED_TEST(DownloadSectionTest, ARequestWhosePostFailsEndsItsSectionAndTheRunGoesOn) {
  using L = TypeParam;
  using T = DownloadSectionTest<L>;
  using Run = BothLoopsRun<L>;
  const struct {
    const char* name;
    std::exception_ptr failure;
    std::string message;
  } failures[] = {
      {"answer above MaxResponseBytes", std::make_exception_ptr(EResponseTooLarge(ResponseTooLargeMessage(100))),
       ResponseTooLargeMessage(100)},
      {"503 of a maintenance page",
       std::make_exception_ptr(EHttpStatusError("HTTP/1.1 503 Service Temporarily Unavailable", 503)),
       "HTTP/1.1 503 Service Temporarily Unavailable"},
      {"answer stalled", std::make_exception_ptr(ETimeoutError(ResponseTimeoutMessage(1), PostStage::kRequestSent)),
       ResponseTimeoutMessage(1)},
      {"connection closed", std::make_exception_ptr(EConnectionClosed()), kConnectionClosedMessage},
  };
  const struct {
    const char* name;
    Lines offers_before_failure;
    Lines entries;
    Contents files;
  } moments[] = {
      {"at the first request", {}, {}, {}},
      {"after one document", {T::Offer(1)}, T::Saved(1), {T::SavedFile(1)}},
  };
  for (const auto& f : failures) {
    for (const auto& m : moments) {
      const std::string name = std::string(f.name) + ", " + m.name;
      std::filesystem::remove_all(this->Download());
      this->root.Make("download");
      this->form->SetLogFileName("run.log");
      Run::Arrange(*this->http, m.offers_before_failure, [&] { this->http->FailWith(L::kRequest, f.failure); });

      EXPECT_NO_THROW(this->form->ProcessRun(kNoLetter, {.promotions = true, .delivery_notes = true})) << name;
      this->http->during_post = nullptr;

      const Lines section =
          Join({{"", std::string("I:-1-StartProc ") + L::kSection}, m.entries,
                T::Failure(L::kSaveFailedKey, 1, L::kUnreadName, 1, f.message),
                {std::string("I:-1-EndProc ") + L::kSection}});
      EXPECT_EQ(this->LogLines(),
                Join({Run::kRunsFirst ? section : Run::OtherSection(), Run::kRunsFirst ? Run::OtherSection() : section,
                      {"", "0 OrdPending", std::string("ErrOn ") + L::kSection}}))
          << name;
      EXPECT_EQ(FileContents(this->Download()), m.files) << name;
      EXPECT_EQ(this->http->FieldsPostedTo(Run::Other::kRequest).size(), 1u) << name;
      EXPECT_EQ(this->http->FieldsPostedTo(L::kRequest).size(), m.offers_before_failure.size() + 1) << name;
    }
  }
  this->http->failures.clear();
}

}  // namespace
}  // namespace tolva::testing
