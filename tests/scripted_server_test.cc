/*
 * Checks the form and request parsing on plain strings, and the scripted server over real loopback
 * sockets. The server tests first queue replies or set a handler, then act as the client, through
 * Exchange or a LoopbackSocket of their own, and last compare what came back with what the server
 * recorded. The script has to be in place before the request is sent, because a request that finds
 * neither a queued reply nor a handler is answered with a 500. Each of these tests builds its own
 * server and asks it for its port, so none depends on another.
 */
#include "tests/scripted_server.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct DecodeCase {
  std::string text;
  std::string decoded;
};

class DecodeFormComponentTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFormComponentTest, Decodes) { EXPECT_EQ(DecodeFormComponent(GetParam().text), GetParam().decoded); }

// An escape without two hex digits stays as it is: "100%", "%4" and "%zz" come back unchanged. The
// expected NUL is built with a length, since a literal "\0" would convert to an empty string.
INSTANTIATE_TEST_SUITE_P(Table, DecodeFormComponentTest,
                         ::testing::Values(DecodeCase{"", ""}, DecodeCase{"abc", "abc"},
                                           DecodeCase{"a%26b", "a&b"}, DecodeCase{"%fc%FC", "\xFC\xFC"},
                                           DecodeCase{"a+b", "a b"}, DecodeCase{"%2B", "+"},
                                           DecodeCase{"100%", "100%"}, DecodeCase{"%4", "%4"},
                                           DecodeCase{"%zz", "%zz"}, DecodeCase{"%00", std::string(1, '\0')}));

TEST(ParseRecordedRequestTest, SplitsAFormPost) {
  // Content-Length 25 covers the body up to "f=a=b"; the five bytes of EXTRA lie beyond it and
  // must stay out of body and fields, while raw keeps them.
  const std::string raw =
      "POST //up HTTP/1.0\r\nHost: 127.0.0.1:81\r\nContent-Length: 25\r\ncontent-type:  text/x  \r\n\r\n"
      "a=1&b=x%20y&c=&d&=e&f=a=bEXTRA";
  const RecordedRequest request = ParseRecordedRequest(raw, true);
  EXPECT_EQ(request.raw, raw);
  EXPECT_EQ(request.request_line, "POST //up HTTP/1.0");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "//up");
  EXPECT_EQ(request.version, "HTTP/1.0");
  EXPECT_EQ(request.headers, (Pairs{{"Host", "127.0.0.1:81"}, {"Content-Length", "25"}, {"content-type", "text/x"}}));
  EXPECT_EQ(request.Header("CONTENT-TYPE"), "text/x");
  EXPECT_EQ(request.HeaderCount("host"), 1u);
  EXPECT_FALSE(request.Header("Cookie"));
  EXPECT_EQ(request.body, "a=1&b=x%20y&c=&d&=e&f=a=b");
  // A field splits at its first '=' only, so "f=a=b" gives "a=b". "d" without '=' gets an empty
  // value, and "=e" an empty name.
  EXPECT_EQ(request.fields, (Pairs{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", ""}, {"", "e"}, {"f", "a=b"}}));
  EXPECT_EQ(request.Field("b"), "x y");
  // A field that is present but empty differs from a missing one: "c" gives an empty string, "z"
  // gives no value.
  EXPECT_EQ(request.Field("c"), "");
  EXPECT_FALSE(request.Field("z"));
}

TEST(ParseRecordedRequestTest, KeepsWhatArrivedOfAnIncompleteRequest) {
  // The last header counts even without its line end, and the flag passed in comes back as
  // complete.
  const RecordedRequest request = ParseRecordedRequest("POST /x HTTP/1.0\r\nHost: h", false);
  EXPECT_FALSE(request.complete);
  EXPECT_EQ(request.target, "/x");
  EXPECT_EQ(request.headers, (Pairs{{"Host", "h"}}));
  EXPECT_EQ(request.body, "");
  EXPECT_TRUE(request.fields.empty());
}

// A raw client: sends bytes and reads until the server closes.
std::string Exchange(uint16_t port, const std::string& request) {
  LoopbackSocket socket = LoopbackSocket::Connect(port, 1s);
  EXPECT_TRUE(socket.SendAll(request, 1s));
  std::string answer;
  // The deadline bounds the whole exchange. If the server keeps the connection open, the text
  // received so far is returned after about 3s, without a failure of its own.
  const Clock::time_point deadline = Clock::now() + 3s;
  while (Clock::now() < deadline) {
    if (socket.Receive(answer, 100ms) == LoopbackSocket::ReceiveResult::kClosed) break;
  }
  return answer;
}

const char kRequest[] = "POST /tolva/up HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1";

TEST(ScriptedServerTest, AnswersQueuedRepliesFirstThenTheHandlerThenA500) {
  ScriptedServer server;
  server.Enqueue(Reply::Text("queued"));
  EXPECT_EQ(Exchange(server.port(), kRequest), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\nqueued");
  // The single queued reply was used up by the first request, and no handler is set yet.
  EXPECT_EQ(Exchange(server.port(), kRequest), "HTTP/1.0 500 No scripted reply\r\nContent-Length: 0\r\n\r\n");
  server.SetHandler([](const RecordedRequest& request) {
    return Reply::Raw("target " + request.target + " field " + request.Field("a").value_or("-"));
  });
  EXPECT_EQ(Exchange(server.port(), kRequest), "target /tolva/up field 1");
  ASSERT_EQ(server.RequestCount(), 3u);
  EXPECT_EQ(server.Requests()[2].raw, kRequest);
  EXPECT_EQ(server.ConnectionCount(), 3);
}

TEST(ScriptedServerTest, ReadsABodySentInPiecesAndAKeptConnectionsNextRequest) {
  ScriptedServer server;
  server.Enqueue(Reply::Raw("one").KeepOpen());
  server.Enqueue(Reply::Raw("two"));
  LoopbackSocket socket = LoopbackSocket::Connect(server.port(), 1s);
  const std::string request(kRequest);
  // The first 20 bytes end at "HTTP/", inside the request line, so the server has to go on reading
  // before it can answer.
  ASSERT_TRUE(socket.SendAll(request.substr(0, 20), 1s));
  std::string answer;
  EXPECT_EQ(socket.Receive(answer, 100ms), LoopbackSocket::ReceiveResult::kTimedOut);
  ASSERT_TRUE(socket.SendAll(request.substr(20), 1s));
  ASSERT_EQ(socket.Receive(answer, 1s), LoopbackSocket::ReceiveResult::kData);
  EXPECT_EQ(answer, "one");
  ASSERT_TRUE(socket.SendAll(request, 1s));
  // Receive appends to the string, so "one" would otherwise still stand before "two".
  answer.clear();
  ASSERT_EQ(socket.Receive(answer, 1s), LoopbackSocket::ReceiveResult::kData);
  EXPECT_EQ(answer, "two");
  EXPECT_EQ(socket.Receive(answer, 1s), LoopbackSocket::ReceiveResult::kClosed);
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "a=1");
  EXPECT_EQ(requests[1].body, "a=1");
  // Both requests came over the one socket, so the second still carries connection number 0.
  EXPECT_EQ(requests[1].connection, 0);
}

TEST(ScriptedServerTest, RefusesEveryConnectionAfterAReplyThatStopsListening) {
  ScriptedServer server;
  server.Enqueue(Reply::CloseWithoutAnswer().ThenStopListening());
  EXPECT_EQ(Exchange(server.port(), kRequest), "");
  EXPECT_THROW(LoopbackSocket::Connect(server.port(), 1s), Exception);
  // The request counts as recorded although its connection was closed without an answer.
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(ScriptedServerTest, StopsAtOnceWhileStalling) {
  auto server = std::make_unique<ScriptedServer>();
  server->Enqueue(Reply::StallThenClose(60s));
  LoopbackSocket socket = LoopbackSocket::Connect(server->port(), 1s);
  ASSERT_TRUE(socket.SendAll(kRequest, 1s));
  // Without this wait the server could be destroyed before it had the request, and the stall would
  // not be tested.
  ASSERT_TRUE(server->WaitForRequests(1, 1s));
  const Clock::time_point start = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST(ScriptedServerTest, WaitForRequestsGivesUpAfterItsTime) {
  ScriptedServer server;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(server.WaitForRequests(1, 50ms));
  EXPECT_GE(Clock::now() - start, 50ms);
}

}  // namespace
}  // namespace tolva
