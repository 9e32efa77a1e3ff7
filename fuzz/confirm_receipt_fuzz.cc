// The confirmation of an order's receipt reads the server's answers itself,
// not through a record. For any pair of answers (either of which may instead
// be a failed post), ConfirmReceipt must make the posts and end with the code,
// message and flag that the rules of the two attempts give, and nothing may
// leave it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "messages/tolva_log.h"
#include "orders/order_confirmations.h"
#include "server/request_transport.h"
#include "server/run_context.h"
#include "server/run_control.h"
#include "server/tolva_classes.h"
#include "settings/settings.h"
#include "tests/fake_http_client.h"

namespace {

using namespace tolva::fuzz;

struct Outcome {
  uint8_t code = 0;
  std::string message;
  uint8_t flag = 0;
  size_t posts = 0;
};

struct Attempt {
  bool post_fails;
  std::string answer;
};

// At most two attempts; the second only after a failed first. An attempt
// fails on a failed post, a code of 0, or a sourceflag that is no integer.
Outcome ExpectedOutcome(const Attempt (&attempts)[2]) {
  Outcome out;
  for (const Attempt& attempt : attempts) {
    ++out.posts;
    bool failed = true;
    if (!attempt.post_fails) {
      std::vector<std::string> lines = reference::SplitLines(attempt.answer);
      std::optional<int32_t> code = reference::StrToInt(reference::Trim(reference::Value(lines, "resultcode")));
      out.code = code ? reference::LowByte(*code) : 0;
      out.message = reference::Value(lines, "resultmessage");
      std::optional<int32_t> flag = reference::StrToInt(reference::Trim(reference::Value(lines, "sourceflag")));
      if (flag) out.flag = reference::LowByte(*flag);
      failed = !flag || out.code == 0;
    }
    if (!failed) break;
  }
  if (out.code == 0) {
    out.message = kConfirmText;
    out.flag = 1;
  }
  return out;
}

// The confirmation unit as a run builds it, over default settings and a
// scripted HTTP client.
struct Fixture {
  tolva::Settings settings;
  tolva::testing::FakeHttpClient http;
  tolva::RunControl run_control{tolva::Env::Default()};
  tolva::RequestTransport transport{settings, http, RecordCatalogue(), run_control};
  tolva::TTolvaLog log{tolva::Env::Default(), RecordCatalogue()};
  tolva::OrderConfirmations confirmations{tolva::RunContext{tolva::Env::Default(), settings, transport, log}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture();
  FuzzedDataProvider provider(data, size);
  const uint8_t failures = provider.ConsumeIntegral<uint8_t>();
  const int32_t number = provider.ConsumeIntegral<int32_t>();
  Attempt attempts[2];
  attempts[0] = {(failures & 1) != 0, provider.ConsumeRandomLengthString(2048)};
  attempts[1] = {(failures & 2) != 0, provider.ConsumeRemainingBytesAsString()};

  tolva::testing::FakeHttpClient& http = fixture->http;
  http.posts.clear();
  http.answers.clear();
  tolva::testing::FakeHttpClient::RecordedPost post_to_receipt;
  post_to_receipt.url = fixture->transport.GetBaseURL() + fixture->settings.servlet_conf;
  const std::string endpoint = post_to_receipt.Endpoint();
  for (const Attempt& attempt : attempts) {
    if (attempt.post_fails) {
      http.Fail(endpoint, "Socket Error # 10061");
    } else {
      http.Reply(endpoint, attempt.answer);
    }
  }

  std::unique_ptr<tolva::TCommonResult> result;
  try {
    result = fixture->confirmations.ConfirmReceipt(number);
  } catch (...) {
    Fail("a failure left ConfirmReceipt");
  }
  const Outcome expected = ExpectedOutcome(attempts);
  ExpectEqual(http.posts.size(), expected.posts, "number of posts");
  for (const auto& post : http.posts) {
    if (post.fields.empty() || post.fields.back() != "systemordernumber=" + std::to_string(number))
      Fail("the posted number", Shown(post.fields));
  }
  ExpectEqual(result->ResultCode, expected.code, "ResultCode");
  ExpectEqual(result->ResultMessage, expected.message, "ResultMessage");
  ExpectEqual(result->SourceFlag, expected.flag, "SourceFlag");
  return 0;
}
