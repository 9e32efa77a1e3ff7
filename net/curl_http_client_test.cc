#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "net/http_client.h"
#include "net/http_errors.h"
#include "net/http_wire.h"
#include "tests/loopback_socket.h"
#include "tests/scripted_server.h"
#include "tests/socket_errors.h"
#include "tests/temp_dir.h"
#include "tests/test_certificates.h"
#include "tests/test_server_process.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// None of these values needs escaping, so the encoded body is the plain join with "&": 15 + 15 +
// 17 + 14 characters and three separators, 64 bytes in all.
const std::vector<std::string> kLoginFields = {"username=dealer", "password=s3cret", "versionnumber=2.1",
                                               "expertcode=EC1"};

// Returns a copy with both limits at two seconds, so a post that hangs ends soon. Tests change
// single fields of the copy and pass it to Configure; whatever is not set here keeps the default
// of HttpSettings.
HttpSettings ShortLimits() {
  HttpSettings settings;
  settings.connect_timeout_seconds = 2;
  settings.response_timeout_seconds = 2;
  return settings;
}

// The message and class of what a post raised; empty when it returned.
struct Failure {
  std::string message;
  std::string class_name;
  // Defaults to false, which lets expected values be written as message and class alone.
  bool never_sent = false;  // PostNeverSent
};

// gtest builds a new fixture for every test, so cookies and kept connections do not carry over
// from one test to the next. The constructor body runs after both members exist, so client_ can be
// configured there. Members are destroyed in reverse order: server_ goes first, then client_.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  CurlHttpClientTest() { client_->Configure(ShortLimits()); }

  // A post that returns is itself a test failure here, but ADD_FAILURE does not stop the test: the
  // empty Failure goes back and the caller's expectations then fail too. PostNeverSent is asked
  // inside the handler, while the exception object still exists. An exception of another type than
  // Exception passes through to gtest.
  Failure PostFailure(const std::string& url, const std::vector<std::string>& fields = kLoginFields) {
    try {
      const std::string body = client_->Post(url, fields);
      ADD_FAILURE() << "the post returned " << ::testing::PrintToString(body);
      return {};
    } catch (const Exception& e) {
      return {e.what(), e.ClassName(), PostNeverSent(e)};
    }
  }

  // What CheckConnection raised; empty when it returned.
  Failure CheckFailure(const std::string& url) {
    // Unlike PostFailure, a normal return is not reported as a failure, so the caller has to look
    // at the message or class to tell the two outcomes apart.
    try {
      client_->CheckConnection(url);
      return {};
    } catch (const Exception& e) {
      return {e.what(), e.ClassName(), PostNeverSent(e)};
    }
  }

  std::unique_ptr<HttpClient> client_ = NewCurlHttpClient();
  ScriptedServer server_;
};

// gtest builds the test's name from this string, so the name of a case must be unique within its
// table and made of letters and digits.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& tested) {
  return tested.param.name;
}

// A port on which nothing listens.
uint16_t ClosedPort() {
  // Port 0 lets the system pick a free port. Its number is read while the socket is still open,
  // and after the close a connection to it is refused.
  LoopbackSocket probe = LoopbackSocket::Listen(0);
  const uint16_t port = probe.LocalPort();
  probe.Close();
  return port;
}

TEST_F(CurlHttpClientTest, SendsTheRequestLineHeadersAndBodyOfAFormPost) {
  server_.Enqueue(Reply::Text("resultcode=1"));
  EXPECT_EQ(client_->Post(server_.Url("/tolva/up"), kLoginFields), "resultcode=1");

  ASSERT_EQ(server_.RequestCount(), 1u);
  const RecordedRequest request = server_.Requests()[0];
  const std::string body = "username=dealer&password=s3cret&versionnumber=2.1&expertcode=EC1";
  EXPECT_TRUE(request.complete);
  EXPECT_EQ(request.request_line, "POST /tolva/up HTTP/1.0");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.raw.substr(0, request.request_line.size() + 2), request.request_line + "\r\n");
  ASSERT_GE(request.raw.size(), body.size() + 4);
  EXPECT_EQ(request.raw.substr(request.raw.size() - body.size() - 4), "\r\n\r\n" + body);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Connection", "keep-alive"},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Content-Length", std::to_string(body.size())},
      {"Host", "127.0.0.1:" + std::to_string(server_.port())},
      {"Accept", "text/html, */*"},
      {"Accept-Encoding", AcceptedContentEncodings()},
      {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(request.HeaderCount(name), 1u) << name;
    EXPECT_EQ(request.Header(name), value) << name;
  }
  // Nothing else: no Expect, no Transfer-Encoding, no second Accept, no Cookie.
  EXPECT_EQ(request.headers.size(), expected.size()) << request.raw;
  // Every header line ends in CR LF, as does the request line.
  const std::string head = request.raw.substr(0, request.raw.size() - body.size() - 2);
  size_t line_ends = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n') {
      ++line_ends;
      EXPECT_TRUE(i > 0 && head[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_EQ(line_ends, expected.size() + 1);
}

// libcurl by default removes dot segments from a path, which would turn /a/./b/../c into /a/c. The
// target must arrive unchanged, doubled slashes included. The empty field list also shows that a
// post without fields sends Content-Length 0 and not a missing header.
TEST_F(CurlHttpClientTest, SendsTheRequestTargetAsConfigured) {
  for (const std::string target : {"/tolva/up", "//up", "/tolva//up", "/a/./b/../c"}) {
    server_.Enqueue(Reply::Text("ok"));
    EXPECT_EQ(client_->Post(server_.Url(target), {}), "ok") << target;
    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    // Requests holds everything recorded since the test began, so the last element belongs to this
    // round.
    EXPECT_EQ(requests.back().target, target);
    EXPECT_EQ(requests.back().body, "");
    EXPECT_EQ(requests.back().Header("Content-Length"), "0");
  }
}

struct EncodingCase {
  std::vector<std::string> fields;
  std::string body;  // as it goes over the wire
  // The fields as the server decodes them from the body, in order.
  std::vector<std::pair<std::string, std::string>> decoded;
};

class FormBodyOnTheWireTest : public CurlHttpClientTest, public ::testing::WithParamInterface<EncodingCase> {};

// Looks at one body in three ways: its exact bytes, its announced length, which counts the encoded
// bytes, and the fields after decoding. For the first case the body is 23 bytes long, and line1
// decodes back to a&b=c, so an "&" or "=" inside a value neither splits the field nor ends it.
TEST_P(FormBodyOnTheWireTest, EncodesValuesAndKeepsEachFieldWhole) {
  server_.Enqueue(Reply::Text("ok"));
  client_->Post(server_.Url("/tolva/up"), GetParam().fields);
  ASSERT_EQ(server_.RequestCount(), 1u);
  const RecordedRequest request = server_.Requests()[0];
  EXPECT_EQ(request.body, GetParam().body);
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(GetParam().body.size()));
  EXPECT_EQ(request.fields, GetParam().decoded);
}

// A space becomes %20 and not "+", while a real "+" becomes %2B, so a decoder of either kind gets
// the same text. Bytes above 127 are escaped singly, \xFC as %FC, with no conversion to UTF-8. An
// empty value keeps its name and "=". The literal is split before the 5 because a hex escape would
// otherwise take that digit in.
INSTANTIATE_TEST_SUITE_P(
    Table, FormBodyOnTheWireTest,
    ::testing::Values(
        EncodingCase{{"line1=a&b=c", "line2=d"}, "line1=a%26b%3Dc&line2=d", {{"line1", "a&b=c"}, {"line2", "d"}}},
        EncodingCase{{"line1=two words"}, "line1=two%20words", {{"line1", "two words"}}},
        EncodingCase{{"line1=1+1"}, "line1=1%2B1", {{"line1", "1+1"}}},
        EncodingCase{{"line1=M\xFCller \xA3" "5"}, "line1=M%FCller%20%A35", {{"line1", "M\xFCller \xA3" "5"}}},
        EncodingCase{{"username=dealer", "password=", "versionnumber=2.1"},
                     "username=dealer&password=&versionnumber=2.1",
                     {{"username", "dealer"}, {"password", ""}, {"versionnumber", "2.1"}}},
        EncodingCase{{"checksum2=50%;x\r\n"}, "checksum2=50%25%3Bx%0D%0A", {{"checksum2", "50%;x\r\n"}}}));

// A body handed out in pieces of at most piece bytes; after fail_after
// bytes it raises, or, with short_by, it ends that many bytes early.
class PiecesSource final : public BodySource {
 public:
  PiecesSource(std::string body, size_t piece) : body_(std::move(body)), piece_(piece) {}
  // Reports the full length even when short_by is set; that difference between the announced and
  // the delivered bytes is what the short body test needs.
  size_t Size() const override { return body_.size(); }
  // Returns the smallest of the caller's room, the piece size and what is left, and 0 at the end.
  // The check for fail_after comes first, so the bytes before that point are handed out before it
  // raises: with pieces of 1000 and fail_after at 100000, a hundred full pieces go out and the
  // next call throws.
  size_t Read(char* buffer, size_t max) override {
    if (fail_after && read_ >= *fail_after) throw EInOutError("the order file cannot be read");
    // The subtraction is unsigned and relies on short_by being no larger than the body. read_
    // cannot pass the shortened end, because this minimum limits each step. For 300000 bytes and
    // short_by 1, the last piece is 999 bytes and the total 299999.
    const size_t n = std::min({max, piece_, body_.size() - short_by - read_});
    body_.copy(buffer, n, read_);
    read_ += n;
    return n;
  }
  // Left empty, the source does not raise.
  std::optional<size_t> fail_after;
  size_t short_by = 0;

 private:
  std::string body_;
  size_t piece_;
  size_t read_ = 0;
};

// The body is already encoded and goes out as it stands. PrintTo keeps it out of gtest's output,
// where the largest case would add a megabyte.
struct StreamedCase {
  std::string name;
  friend void PrintTo(const StreamedCase& c, std::ostream* os) { *os << c.name; }
  std::string body;
  size_t piece;
};

class StreamedPostTest : public CurlHttpClientTest, public ::testing::WithParamInterface<StreamedCase> {};

// The server cannot tell a streamed body from one given whole.
TEST_P(StreamedPostTest, SendsTheSameBytesAsTheBodyGivenWhole) {
  // The two replies differ, so the expectations below also prove which post got which answer.
  server_.Enqueue(Reply::Text("whole"));
  server_.Enqueue(Reply::Text("streamed"));
  const std::string url = server_.Url("/tolva/up");
  EXPECT_EQ(client_->PostBody(url, GetParam().body, Delivery::kOnce), "whole");
  // A source is read from front to back once, so each streamed post needs a source of its own.
  PiecesSource source(GetParam().body, GetParam().piece);
  EXPECT_EQ(client_->PostStreamed(url, source), "streamed");
  ASSERT_EQ(server_.RequestCount(), 2u);
  const std::vector<RecordedRequest> requests = server_.Requests();
  EXPECT_TRUE(requests[1].complete);
  EXPECT_EQ(requests[1].body, GetParam().body);
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both requests whole on a
  // mismatch. The message shows the first 300 bytes, where the heads are.
  EXPECT_TRUE(requests[1].raw == requests[0].raw) << "the heads: " << requests[0].raw.substr(0, 300) << " and "
                                                   << requests[1].raw.substr(0, 300);
}

// The last case holds 1048576 + 10 bytes and gives out at most 100000 at a time, so at least
// eleven reads are needed. The empty body checks that a source whose first read returns 0 still
// makes a complete request.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamedPostTest,
    ::testing::Values(StreamedCase{"Empty", "", 1},
                      StreamedCase{"ByteByByte", "line1=M%FCller&line2=%0D%0D&line3=", 1},
                      StreamedCase{"OnePiece", "username=dealer&line1=a%26b%3Dc%2B%25", 4096},
                      // Larger than libcurl's upload buffer: it asks again and again.
                      StreamedCase{"ManyBuffers", std::string(1 << 20, 'x') + "&line2=%FF", 100000}),
    CaseName<StreamedCase>);

// Covers both ways a source can break its promise to deliver Size bytes: by raising and by ending
// early. The first must come back with the source's own class and message, the second as a
// transfer error that names both byte counts.
TEST_F(CurlHttpClientTest, AStreamedBodyThatFailsFailsThePostAsRaised) {
  const std::string url = server_.Url("/tolva/up");
  const std::string body(300000, 'b');
  PiecesSource raising(body, 1000);
  raising.fail_after = 100000;
  PiecesSource short_one(body, 1000);
  short_one.short_by = 1;
  // The expected values leave never_sent at its default, and the loop does not compare it.
  const std::pair<PiecesSource*, Failure> cases[] = {
      {&raising, {"the order file cannot be read", "EInOutError"}},
      {&short_one, {"The request body ended after 299999 of its 300000 bytes", "ETransferError"}},
  };
  for (const auto& [source, expected] : cases) {
    server_.Enqueue(Reply::Text("ok"));
    Failure failure;
    try {
      client_->PostStreamed(url, *source);
      ADD_FAILURE() << "the post returned";
    } catch (const Exception& e) {
      failure = {e.what(), e.ClassName(), PostNeverSent(e)};
    }
    EXPECT_EQ(failure.message, expected.message);
    EXPECT_EQ(failure.class_name, expected.class_name);
  }
  // Neither body reached the server whole.
  for (const RecordedRequest& request : server_.Requests()) EXPECT_FALSE(request.complete);
}

// 80 is the default port of http, so Host must leave it out even though the address spells it out.
// The server needs this fixed port, which is why the test does not use the fixture; where the port
// cannot be bound, the test is skipped.
TEST(CurlHttpClientPort80Test, HostHeaderOmitsPort80) {
  // Held by pointer so that the construction can fail inside the try block while the server itself
  // lives on to the end of the test.
  std::unique_ptr<ScriptedServer> server;
  try {
    server = std::make_unique<ScriptedServer>(80);
  } catch (const Exception& e) {
    GTEST_SKIP() << "port 80 is not available here: " << e.what();
  }
  server->Enqueue(Reply::Text("ok"));
  auto client = NewCurlHttpClient();
  client->Configure(ShortLimits());
  EXPECT_EQ(client->Post("http://127.0.0.1:80/tolva/up", {}), "ok");
  ASSERT_EQ(server->RequestCount(), 1u);
  EXPECT_EQ(server->Requests()[0].Header("Host"), "127.0.0.1");
}

struct SuccessCase {
  std::string name;
  // Test names show the case, not its bytes.
  friend void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }
  std::string reply;  // raw bytes; the server closes after them
  // What Post must return once the framing is taken off: chunk sizes, trailers and bytes beyond
  // Content-Length are not part of it.
  std::string body;
};

class SuccessAnswerTest : public CurlHttpClientTest, public ::testing::WithParamInterface<SuccessCase> {};

// The request count shows that the answer was taken from the first request, with no follow-up.
TEST_P(SuccessAnswerTest, ReturnsTheBodyByteForByte) {
  server_.Enqueue(Reply::Raw(GetParam().reply));
  EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), GetParam().body);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SuccessAnswerTest,
    ::testing::Values(
        SuccessCase{"ContentLength", "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nresultcode=1", "resultcode=1"},
        SuccessCase{"EmptyBody", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        SuccessCase{"NoContent", "HTTP/1.0 204 No Content\r\n\r\n", ""},
        SuccessCase{"OtherSuccessStatus", "HTTP/1.0 201 Created\r\nContent-Length: 2\r\n\r\nok", "ok"},
        SuccessCase{"ContinueThenOk",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
                    "ok"},
        SuccessCase{"Chunked",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                    "c\r\nresultcode=1\r\n2\r\n\r\n\r\n0\r\n\r\n",
                    "resultcode=1\r\n"},
        SuccessCase{"ChunkedWithTrailer",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                    "2\r\nok\r\n0\r\nLocation: /ignored\r\n\r\n",
                    "ok"},
        SuccessCase{"ReadToClose", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nline1=a\r\nline2=b",
                    "line1=a\r\nline2=b"},
        SuccessCase{"BytesUnchanged",
                    "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                    "Content-Encoding: identity\r\nContent-Length: 7\r\n\r\n" +
                        std::string("a\0b\r\xFC\nc", 7),
                    std::string("a\0b\r\xFC\nc", 7)},
        SuccessCase{"LowerCaseHeaderNames", "HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\nokTRAILING", "ok"}),
    CaseName<SuccessCase>);

struct FailureCase {
  std::string name;
  // Test names show the case, not its bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  std::string reply;
  // The exact line expected in the exception, spaces included.
  std::string message;
};

class FailureAnswerTest : public CurlHttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

// An answer proves that the request arrived, so never_sent must be false even though the post
// failed. The single request shows that the client neither follows a redirect nor answers a demand
// for credentials.
TEST_P(FailureAnswerTest, RaisesTheStatusLineAndMakesNoFurtherRequest) {
  server_.Enqueue(Reply::Raw(GetParam().reply));
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  EXPECT_EQ(failure.message, GetParam().message);
  EXPECT_EQ(failure.class_name, "EHttpStatusError");
  EXPECT_FALSE(failure.never_sent);
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_FALSE(server_.Requests()[0].Header("Authorization"));
  EXPECT_FALSE(server_.Requests()[0].Header("Proxy-Authorization"));
}

// A Location header turns a 200 or 204 into a failure as well, whatever the case of its name.
// Doubled and trailing spaces of the status line are kept, and bare line feeds end lines too.
// Interim 1xx answers are passed over: after two 199 lines the message is that of the final 400.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureAnswerTest,
    ::testing::Values(
        FailureCase{"Redirect",
                    "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 5\r\n\r\nmoved",
                    "HTTP/1.1 302 Found"},
        FailureCase{"RedirectWithoutLocation", "HTTP/1.0 301 Moved Permanently\r\nContent-Length: 0\r\n\r\n",
                    "HTTP/1.0 301 Moved Permanently"},
        FailureCase{"SuccessWithLocation", "HTTP/1.0 200 OK\r\nLocation: /tolva/other\r\nContent-Length: 2\r\n\r\nok",
                    "HTTP/1.0 200 OK"},
        FailureCase{"SuccessWithLowerCaseLocation", "HTTP/1.0 204 No Content\r\nlocation: /x\r\n\r\n",
                    "HTTP/1.0 204 No Content"},
        FailureCase{"ServerError", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops",
                    "HTTP/1.0 500 Internal Server Error"},
        FailureCase{"ServerErrorReadToClose", "HTTP/1.0 503 Service  Unavailable  \r\n\r\nbusy",
                    "HTTP/1.0 503 Service  Unavailable  "},
        FailureCase{"Credentials", "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n",
                    "HTTP/1.0 401 Unauthorized"},
        FailureCase{"ProxyCredentials",
                    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n",
                    "HTTP/1.0 407 Proxy Authentication Required"},
        FailureCase{"BareLineFeeds", "HTTP/1.0 404 Not Found\nContent-Length: 0\n\n", "HTTP/1.0 404 Not Found"},
        FailureCase{"ContinueThenError", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Broken\r\nConnection: close\r\n\r\n",
                    "HTTP/1.1 500 Broken"},
        FailureCase{"InformationalOnly", "HTTP/1.1 199 Odd\r\n\r\nHTTP/1.1 199 Odd\r\n\r\nHTTP/1.0 400 Bad\r\n\r\n",
                    "HTTP/1.0 400 Bad"}),
    CaseName<FailureCase>);

// "resultcode=1\r\nsystemordernumber=4711\r\n" as gzip and as deflate (zlib) would send it.
const std::string kAnswerText = "resultcode=1\r\nsystemordernumber=4711\r\n";
const std::string kGzipAnswer(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x4a\x2d\x2e\xcd\x29\x49\xce\x4f\x49\xb5\x35\xe4\xe5\x2a"
    "\xae\x2c\x2e\x49\xcd\xcd\x2f\x4a\x49\x2d\xca\x2b\xcd\x4d\x4a\x2d\xb2\x35\x31\x37\x04\x8a\x03\x00\x93"
    "\x78\x01\xed\x26\x00\x00\x00",
    57);
const std::string kDeflateAnswer(
    "\x78\x9c\x2b\x4a\x2d\x2e\xcd\x29\x49\xce\x4f\x49\xb5\x35\xe4\xe5\x2a\xae\x2c\x2e\x49\xcd\xcd\x2f"
    "\x4a\x49\x2d\xca\x2b\xcd\x4d\x4a\x2d\xb2\x35\x31\x37\x04\x8a\x03\x00\x17\x40\x0d\x2b",
    45);

struct CompressedCase {
  std::string name;
  friend void PrintTo(const CompressedCase& c, std::ostream* os) { *os << c.name; }
  std::string reply;  // raw bytes; the server closes after them
};

// A 200 answer with the header lines given (each ending in CR LF) and a
// Content-Length of body.
std::string CompressedReply(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class CompressedAnswerTest : public CurlHttpClientTest, public ::testing::WithParamInterface<CompressedCase> {};

// A proxy or server that compresses its answers, as the request allows: the
// answer is read as the server meant it.
TEST_P(CompressedAnswerTest, IsReadDecompressed) {
  if (AcceptedContentEncodings() == "identity") GTEST_SKIP() << "libcurl is built without zlib";
  server_.Enqueue(Reply::Raw(GetParam().reply));
  EXPECT_EQ(client_->Post(server_.Url("/tolva/up"), kLoginFields), kAnswerText);
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("Accept-Encoding"), "gzip, deflate");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompressedAnswerTest,
    ::testing::Values(
        CompressedCase{"Gzip", CompressedReply("Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n", kGzipAnswer)},
        CompressedCase{"XGzip", CompressedReply("Content-Encoding: x-gzip\r\n", kGzipAnswer)},
        CompressedCase{"Deflate", CompressedReply("Content-Encoding: deflate\r\n", kDeflateAnswer)},
        CompressedCase{"GzipChunked", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
                                      "Connection: close\r\n\r\n39\r\n" +
                                          kGzipAnswer + "\r\n0\r\n\r\n"}),
    CaseName<CompressedCase>);

// A compressed answer that cannot be decoded came after the request: the
// server may have taken it.
TEST_F(CurlHttpClientTest, ACorruptCompressedAnswerFailsAfterTheRequest) {
  if (AcceptedContentEncodings() == "identity") GTEST_SKIP() << "libcurl is built without zlib";
  for (const std::string coding : {"gzip", "br"}) {
    server_.Enqueue(Reply::Response("HTTP/1.1 200 OK", {"Content-Encoding: " + coding},
                                    kGzipAnswer.substr(0, 10) + "not compressed"));
    const Failure failure = PostFailure(server_.Url("/tolva/up"));
    EXPECT_EQ(failure.class_name, "ETransferError") << coding;
    EXPECT_FALSE(failure.never_sent) << coding;
  }
}

// The scripted server as the settings' proxy: an http post goes to it as a
// request for the full address, with the proxy's Basic credentials.
TEST_F(CurlHttpClientTest, AnHttpPostGoesThroughTheProxyOfTheSettings) {
  HttpSettings settings = ShortLimits();
  settings.proxy = "http://127.0.0.1:" + std::to_string(server_.port());
  settings.proxy_user = "dealer-net";
  settings.proxy_password = "pr0xy:pass";
  client_->Configure(settings);
  server_.Enqueue(Reply::Text("resultcode=1"));
  server_.Enqueue(Reply::Text("resultcode=1"));

  EXPECT_EQ(client_->Post("http://orders.invalid:8080/tolva/up", kLoginFields), "resultcode=1");
  EXPECT_EQ(client_->PostBody("http://orders.invalid:8080/tolva/up", "a=1", Delivery::kOnce), "resultcode=1");
  ASSERT_EQ(server_.RequestCount(), 2u);
  for (const RecordedRequest& request : server_.Requests()) {
    EXPECT_EQ(request.request_line, "POST http://orders.invalid:8080/tolva/up HTTP/1.0");
    EXPECT_EQ(request.Header("Host"), "orders.invalid:8080");
    // "dealer-net:pr0xy:pass" in base64.
    EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic ZGVhbGVyLW5ldDpwcjB4eTpwYXNz");
  }
  EXPECT_EQ(server_.Requests()[0].body, "username=dealer&password=s3cret&versionnumber=2.1&expertcode=EC1");
  EXPECT_EQ(server_.Requests()[1].body, "a=1");
}

// Sets the environment variable name to value, or removes it for nullptr.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// The proxy refuses the tunnel of an https post: nothing went to the server,
// and the proxy's status line is not taken for the server's.
TEST_F(CurlHttpClientTest, ATunnelThatTheProxyRefusesFailsBeforeTheRequest) {
  HttpSettings settings = ShortLimits();
  settings.https = true;
  settings.proxy = "http://127.0.0.1:" + std::to_string(server_.port());
  client_->Configure(settings);
  for (const char* refusal : {"HTTP/1.0 407 Proxy Authentication Required", "HTTP/1.0 401 Unauthorized",
                              "HTTP/1.1 403 Forbidden", "HTTP/1.1 502 Bad Gateway"}) {
    server_.Enqueue(Reply::Response(refusal, {"Proxy-Authenticate: Basic realm=\"proxy\""}, "no"));
    const Failure failure = PostFailure("https://orders.invalid:8443/tolva/up");
    EXPECT_EQ(failure.class_name, "ETransferError") << refusal;
    EXPECT_TRUE(failure.never_sent) << refusal;
    EXPECT_EQ(failure.message.find("HTTP/1."), std::string::npos) << failure.message;
    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().request_line, "CONNECT orders.invalid:8443 HTTP/1.1");
  }
}

// The variables that tell other programs of a proxy: set to a port that
// refuses, they would fail every post that took them.
TEST_F(CurlHttpClientTest, NoProxyIsTakenFromTheEnvironment) {
  const std::string refusing = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const char* const kVariables[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* name : kVariables) SetVariable(name, refusing.c_str());
  server_.Enqueue(Reply::Text("direct"));
  std::string answer;
  EXPECT_NO_THROW(answer = client_->Post(server_.Url("/tolva/up"), kLoginFields));
  for (const char* name : kVariables) SetVariable(name, nullptr);
  EXPECT_EQ(answer, "direct");

  // With a proxy set, no_proxy does not send a post past it.
  SetVariable("no_proxy", "*");
  HttpSettings settings = ShortLimits();
  settings.proxy = "http://127.0.0.1:" + std::to_string(server_.port());
  client_->Configure(settings);
  server_.Enqueue(Reply::Text("proxied"));
  EXPECT_NO_THROW(answer = client_->Post("http://orders.invalid/tolva/up", kLoginFields));
  SetVariable("no_proxy", nullptr);
  EXPECT_EQ(answer, "proxied");
}

// A status line of "HTTP/" and a digit that libcurl's own parse refuses
// never reaches the client: those fail with libcurl's text instead of the line.
TEST_F(CurlHttpClientTest, AStatusLineWithoutANumberIsAFailure) {
  // Only a non-empty message is asked for, because the text differs between these replies.
  // never_sent stays false, since the server had the request before it answered.
  for (const std::string reply : {"HTTP/1.0 OK\r\nContent-Length: 2\r\n\r\nok", "HTTP/1.0\r\n\r\nok",
                                  "HTTP/1.0 abc OK\r\n\r\n", "resultcode=1\r\n"}) {
    server_.Enqueue(Reply::Raw(reply));
    const Failure failure = PostFailure(server_.Url("/tolva/up"));
    EXPECT_FALSE(failure.message.empty()) << reply;
    EXPECT_FALSE(failure.never_sent) << reply;
  }
}

class UnframedAnswerTest : public CurlHttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

// An answer whose first line is no HTTP status line fails with that line as
// received, at once, whatever follows and whether or not the server closes.
TEST_P(UnframedAnswerTest, RaisesTheFirstLineAsReceived) {
  // KeepOpen leaves the connection standing after the reply, so the client cannot wait for a close
  // to learn that the answer has ended.
  server_.Enqueue(Reply::Raw(GetParam().reply).KeepOpen());
  const Clock::time_point start = Clock::now();
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  EXPECT_EQ(failure.message, GetParam().message);
  EXPECT_EQ(failure.class_name, "EHttpStatusError");
  EXPECT_FALSE(failure.never_sent);
  // One second is below the two-second response limit of ShortLimits, so a failure that came from
  // running into that limit would not pass.
  EXPECT_LT(Clock::now() - start, 1s);
}

// The line ends at the first LF, and a CR directly before it is dropped: "garbage\r\n" gives
// "garbage", while a CR in the middle of a line stays. The long case shows that 3000 characters
// are reported without being shortened. A leading space or a missing slash is enough to make the
// first line no status line.
INSTANTIATE_TEST_SUITE_P(
    Table, UnframedAnswerTest,
    ::testing::Values(FailureCase{"Garbage", "garbage\r\n\r\n", "garbage"},
                      FailureCase{"ResponseTextWithoutHeader", "resultcode=1\r\nline1=abc", "resultcode=1"},
                      FailureCase{"BareLineFeed", "garbage\nmore", "garbage"},
                      FailureCase{"LoneCarriageReturnStaysInTheLine", "garbage\rmore\r\n", "garbage\rmore"},
                      FailureCase{"LeadingSpace", " HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
                                  " HTTP/1.0 200 OK"},
                      FailureCase{"NoSlashAfterHttp", "HTTP 200 OK\r\nContent-Length: 2\r\n\r\nok", "HTTP 200 OK"},
                      FailureCase{"LongFirstLine", std::string(3000, 'g') + "\r\n", std::string(3000, 'g')}),
    CaseName<FailureCase>);

// The line comes back in lower case, as it was sent.
TEST_F(CurlHttpClientTest, ALowerCaseStatusLineIsJudgedByItsOwnCode) {
  server_.Enqueue(Reply::Raw("http/1.0 500 Oops\r\n\r\n"));
  EXPECT_EQ(PostFailure(server_.Url("/tolva/up")).message, "http/1.0 500 Oops");
}

struct BrokenCase {
  std::string name;
  // Test names show the case, not its bytes.
  friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
  Reply reply;
};

class ConnectionClosedTest : public CurlHttpClientTest, public ::testing::WithParamInterface<BrokenCase> {};

// The request had reached the server in all these cases, so never_sent must be false although no
// usable answer came.
TEST_P(ConnectionClosedTest, RaisesConnectionClosedGracefully) {
  server_.Enqueue(GetParam().reply);
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  EXPECT_EQ(failure.message, "Connection Closed Gracefully.");
  EXPECT_EQ(failure.class_name, "EConnectionClosed");
  EXPECT_FALSE(failure.never_sent);
  // A new connection that ends without an answer is not tried again.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// The line end decides between two failures: "garbage" followed by CR LF is raised as a status
// error in UnframedAnswerTest, while here the same word without a line end counts as a closed
// connection. In "TruncatedChunks" the five announced bytes have all arrived, but the chunk's line
// end and the closing 0 chunk are missing, so the body is incomplete.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionClosedTest,
    ::testing::Values(
        BrokenCase{"NoAnswer", Reply::CloseWithoutAnswer()},
        BrokenCase{"NoAnswerAfterAPause", Reply::StallThenClose(200ms)},
        BrokenCase{"TruncatedBody", Reply::Truncated("resultcode=1\r\nline1=abc", 10)},
        BrokenCase{"TruncatedHeader", Reply::Raw("HTTP/1.0 200 OK\r\nContent-Le")},
        BrokenCase{"StatusLineOnly", Reply::Raw("HTTP/1.0 200 OK\r\n")},
        BrokenCase{"TruncatedChunks",
                   Reply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nresul")},
        // Bytes without any line end, then the close: no status line came.
        BrokenCase{"StatusLineWithoutLineEnd", Reply::Raw("HTTP/1.0 200 OK")},
        BrokenCase{"GarbageWithoutLineEnd", Reply::Raw("garbage")},
        BrokenCase{"ShortGarbageWithoutLineEnd", Reply::Raw("ab")},
        BrokenCase{"GarbageInPiecesWithoutLineEnd", Reply::Raw(std::string(500, 'g')).InPieces(100, 10ms)}),
    CaseName<BrokenCase>);

// Without a connection no byte of the request can have left, which is why never_sent is true here
// and false for the reset below. The expected text comes from a helper shared with the other tests
// of refused connections.
TEST_F(CurlHttpClientTest, ARefusedConnectionRaisesTheSocketError) {
  const Failure failure = PostFailure("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/tolva/up");
  EXPECT_EQ(failure.message, testing::RefusedConnectionMessage());
  EXPECT_EQ(failure.class_name, "ESocketError");
  EXPECT_TRUE(failure.never_sent);
}

// The reset comes after the server has the request, so the client has to assume that the post may
// have been processed.
TEST_F(CurlHttpClientTest, AResetConnectionRaisesTheSocketError) {
  server_.Enqueue(Reply::ResetConnection());
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  EXPECT_EQ(failure.message, "Socket Error # 104\r\nConnection reset by peer");
  EXPECT_EQ(failure.class_name, "ESocketError");
  EXPECT_FALSE(failure.never_sent);
}

// The top-level domain .invalid is reserved and does not resolve. The wording is libcurl's, so the
// test asks only for the host's name in it.
TEST_F(CurlHttpClientTest, AnUnknownHostRaisesTheLibraryMessage) {
  const Failure failure = PostFailure("http://host.invalid:8080/tolva/up");
  EXPECT_EQ(failure.class_name, "ETransferError");
  EXPECT_NE(failure.message.find("host.invalid"), std::string::npos) << failure.message;
  EXPECT_TRUE(failure.never_sent);
}

// PostNeverSent must not judge by text: a plain Exception with the very words of a refused
// connection gives false. A wrong true would tell a caller that sending the post again cannot
// duplicate it.
TEST(PostNeverSentTest, NoOtherFailureProvesThatNothingWentOut) {
  EXPECT_FALSE(PostNeverSent(std::runtime_error("Connection refused")));
  EXPECT_FALSE(PostNeverSent(Exception("Socket Error # 111\r\nConnection refused")));
  EXPECT_FALSE(PostNeverSent(std::bad_alloc()));
}

// The cookies of a request's Cookie header, each "name=value".
std::set<std::string> CookiesSent(const RecordedRequest& request) {
  std::set<std::string> sent;
  const std::string cookie = request.Header("Cookie").value_or("");
  // For "session=abc123; lower=1" the separator is found at 14, so the first cookie is 14
  // characters long and the next search starts at 16. At the last cookie end is npos, and the
  // large count that results makes substr run to the end of the string. Without a Cookie header
  // the loop does not run and the set is empty.
  for (size_t start = 0; !cookie.empty() && start <= cookie.size();) {
    const size_t end = cookie.find("; ", start);
    sent.insert(cookie.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return sent;
}

// The first answer sets four cookies, of which two match the next request: elsewhere belongs to
// another path and foreign to another domain. lower has no Path and so gets the directory of the
// request, /tolva. The third answer expires session through Max-Age=0, so the fourth request sends
// lower alone. Comparing sets leaves the order of the cookies open.
TEST_F(CurlHttpClientTest, SendsBackTheCookiesThatMatchTheRequest) {
  server_.Enqueue(Reply::Response("HTTP/1.0 200 OK",
                                  {"Set-Cookie: session=abc123; Path=/", "set-cookie: lower=1",
                                   "Set-Cookie: elsewhere=1; Path=/other", "Set-Cookie: foreign=1; Domain=example.com"},
                                  "resultcode=1"));
  server_.Enqueue(Reply::Text("resultcode=1"));
  server_.Enqueue(Reply::Response("HTTP/1.0 200 OK", {"Set-Cookie: session=gone; Path=/; Max-Age=0"}, "resultcode=1"));
  server_.Enqueue(Reply::Text("resultcode=1"));
  for (int i = 0; i < 4; ++i) client_->Post(server_.Url("/tolva/up"), kLoginFields);

  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].Header("Cookie"));
  ASSERT_EQ(requests[1].HeaderCount("Cookie"), 1u);
  EXPECT_EQ(CookiesSent(requests[1]), (std::set<std::string>{"session=abc123", "lower=1"})) << requests[1].raw;
  EXPECT_EQ(requests[3].Header("Cookie"), "lower=1");
}

// Over http a cookie marked Secure is never sent, also not to a loopback
// host, which libcurl takes for a secure context; the others go on as set.
class SecureCookieTest : public CurlHttpClientTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SecureCookieTest, OverHttpASecureCookieIsNeverSent) {
  // The origin is put together by hand because the host is the test's parameter.
  const std::string origin = std::string("http://") + GetParam() + ":" + std::to_string(server_.port());
  server_.Enqueue(Reply::Response("HTTP/1.0 200 OK",
                                  {"Set-Cookie: token=secret; Secure; Path=/", "Set-Cookie: session=abc; Path=/; HttpOnly",
                                   "Set-Cookie: elsewhere=1; Path=/other"},
                                  "resultcode=1"));
  server_.Enqueue(Reply::Response("HTTP/1.0 200 OK", {"Set-Cookie: late=1; Secure; HttpOnly"}, "resultcode=1"));
  server_.Enqueue(Reply::Text("resultcode=1"));
  server_.Enqueue(Reply::Text("resultcode=1"));
  // The first two answers each set a Secure cookie, so the second and third requests show that
  // neither goes out. The fourth request changes to /other, where elsewhere applies: it was
  // accepted all along and missing before only because of its path.
  for (const char* path : {"/tolva/up", "/tolva/up", "/tolva/up", "/other/up"}) {
    client_->Post(origin + path, kLoginFields);
  }

  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(CookiesSent(requests[1]), std::set<std::string>{"session=abc"}) << requests[1].raw;
  EXPECT_EQ(CookiesSent(requests[2]), std::set<std::string>{"session=abc"}) << requests[2].raw;
  EXPECT_EQ(CookiesSent(requests[3]), (std::set<std::string>{"session=abc", "elsewhere=1"})) << requests[3].raw;
}

INSTANTIATE_TEST_SUITE_P(LoopbackHosts, SecureCookieTest, ::testing::Values("127.0.0.1", "localhost"),
                         [](const ::testing::TestParamInfo<const char*>& host) {
                           return std::string(host.param) == "localhost" ? "localhost" : "address";
                         });

// The server numbers its connections from 0, so two requests with number 0 and a count of 1 prove
// that the second post used the same connection.
TEST_F(CurlHttpClientTest, ReusesAConnectionTheServerKeptOpen) {
  server_.Enqueue(Reply::KeepAliveText("first"));
  server_.Enqueue(Reply::KeepAliveText("second"));
  EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), "first");
  EXPECT_EQ(client_->Post(server_.Url("/tolva/ret"), kLoginFields), "second");
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 0);
  EXPECT_EQ(requests[1].connection, 0);
  EXPECT_EQ(requests[1].target, "/tolva/ret");
  EXPECT_EQ(server_.ConnectionCount(), 1);
}

TEST_F(CurlHttpClientTest, OpensANewConnectionWhenTheServerClosedTheLastOne) {
  // The second answer says keep-alive, yet the server closes: the third post
  // must notice and connect afresh.
  server_.Enqueue(Reply::Text("first"));
  server_.Enqueue(Reply::Response("HTTP/1.0 200 OK", {"Connection: keep-alive"}, "second"));
  server_.Enqueue(Reply::Text("third"));
  EXPECT_EQ(client_->Post(server_.Url("/a"), {}), "first");
  EXPECT_EQ(client_->Post(server_.Url("/b"), {}), "second");
  // Waits until the server has closed both connections, so the third post finds the kept one
  // already closed instead of racing with the close.
  ASSERT_TRUE(server_.WaitForClosedConnections(2, std::chrono::seconds(5)));
  EXPECT_EQ(client_->Post(server_.Url("/c"), {}), "third");
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, 0);
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[2].connection, 2);
}

struct KeepCase {
  std::string name;
  // Test names show the case, not its bytes.
  friend void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
  std::string answer;  // the server holds the connection open after it, whatever it says
  bool kept;
};

class KeptConnectionTest : public CurlHttpClientTest, public ::testing::WithParamInterface<KeepCase> {};

// The server keeps the connection open in every case, so a second request on connection 1 shows
// the client's own choice not to reuse connection 0.
TEST_P(KeptConnectionTest, ReusesAConnectionOnlyWhenTheServerAskedForIt) {
  server_.Enqueue(Reply::Raw(GetParam().answer).KeepOpen());
  server_.Enqueue(Reply::Text("second"));
  // A failure answer may ask for keep-alive too, and its connection must then be reused all the
  // same. Only the status error is swallowed; other exceptions end the test.
  try {
    client_->Post(server_.Url("/tolva/req"), kLoginFields);
  } catch (const EHttpStatusError&) {
    // The cases of failure answers.
  }
  EXPECT_EQ(client_->Post(server_.Url("/tolva/ret"), kLoginFields), "second");
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].connection, GetParam().kept ? 0 : 1);
}

// An HTTP/1.1 connection is persistent by default, but the client keeps it only on an explicit
// keep-alive, so an HTTP/1.1 answer without a Connection header gives false. The word counts in
// any case and within a list, and also on a failed answer. It must stand on the final answer: on a
// 100 Continue it has no effect.
INSTANTIATE_TEST_SUITE_P(
    Table, KeptConnectionTest,
    ::testing::Values(
        KeepCase{"Http10KeepAlive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", true},
        KeepCase{"Http11KeepAliveAnyCase", "HTTP/1.1 200 OK\r\nconnection: Keep-ALIVE\r\nContent-Length: 2\r\n\r\nok",
                 true},
        KeepCase{"KeepAliveInAList", "HTTP/1.1 200 OK\r\nConnection: Upgrade, keep-alive\r\nContent-Length: 2\r\n\r\nok",
                 true},
        KeepCase{"FailedAnswerWithKeepAlive",
                 "HTTP/1.1 500 Oops\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nno", true},
        KeepCase{"Http11WithoutConnectionHeader", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        KeepCase{"Http11FailureWithoutConnectionHeader", "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", false},
        KeepCase{"Http11Close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false},
        KeepCase{"Http10WithoutConnectionHeader", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        KeepCase{"KeepAliveOnlyOnTheInterimAnswer",
                 "HTTP/1.1 100 Continue\r\nConnection: keep-alive\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                 false}),
    CaseName<KeepCase>);

struct LostConnectionCase {
  std::string name;
  // Test names show the case, not its bytes.
  friend void PrintTo(const LostConnectionCase& c, std::ostream* os) { *os << c.name; }
  Reply loss;  // what the server does with the post that arrives on the kept connection
};

class KeptConnectionLostTest : public CurlHttpClientTest, public ::testing::WithParamInterface<LostConnectionCase> {};

// Each round makes one post that leaves a kept connection, and a second one that the server loses
// there and gets again on a new connection. The caller sees just the answer to the repeat. A limit
// on repeats that counted over the client's life would show up in the later rounds.
TEST_P(KeptConnectionLostTest, SendsThePostOnceMoreOnANewConnection) {
  // More losses than libcurl's own resends in the life of a handle (five).
  constexpr int kRounds = 8;
  const std::vector<std::string> order = {"line1=4711;2", "dealerordernumber=0815", "checksum1=12"};
  for (int round = 0; round < kRounds; ++round) {
    server_.Enqueue(Reply::KeepAliveText("first"));
    server_.Enqueue(GetParam().loss);
    server_.Enqueue(Reply::Text("second"));
    ASSERT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), "first") << "round " << round;
    ASSERT_EQ(client_->Post(server_.Url("/tolva/up"), order), "second") << "round " << round;
  }
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u * kRounds);
  // Three requests belong to a round: 3r is the first post, 3r + 1 the lost one and 3r + 2 its
  // repeat. The connections run 0, 0, 1 in the first round and 2, 2, 3 in the next, because the
  // answer to the repeat does not keep its connection.
  for (size_t round = 0; round < kRounds; ++round) {
    const RecordedRequest& lost = requests[3 * round + 1];
    const RecordedRequest& resent = requests[3 * round + 2];
    EXPECT_EQ(lost.connection, requests[3 * round].connection) << "round " << round;
    EXPECT_EQ(resent.connection, lost.connection + 1) << "round " << round;
    // The same request, its body rewound and sent whole.
    EXPECT_TRUE(resent.complete);
    EXPECT_EQ(resent.raw, lost.raw);
    EXPECT_EQ(resent.Field("dealerordernumber"), "0815");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KeptConnectionLostTest,
                         ::testing::Values(LostConnectionCase{"ClosedWithoutAnswer", Reply::CloseWithoutAnswer()},
                                           LostConnectionCase{"Reset", Reply::ResetConnection()}),
                         CaseName<LostConnectionCase>);

TEST_F(CurlHttpClientTest, AServerThatAnnouncesKeepAliveAndClosesCostsNoPost) {
  // The close races with the next post: either the client sees it before it
  // sends, or its post meets the closed connection and goes out again.
  constexpr int kPosts = 20;
  for (int i = 0; i < kPosts; ++i) server_.Enqueue(Reply::Response("HTTP/1.0 200 OK", {"Connection: keep-alive"}, "ok"));
  for (int i = 0; i < kPosts; ++i) {
    ASSERT_EQ(client_->Post(server_.Url("/tolva/up"), kLoginFields), "ok") << "post " << i;
  }
  // Whichever side wins the race, each recorded request had a connection to itself: a post that
  // meets the closed connection is not recorded there. The two counts must therefore agree.
  EXPECT_EQ(server_.ConnectionCount(), static_cast<int>(server_.RequestCount()));
}

// The second post is lost on the kept connection and then again on the new one, which makes three
// requests with the first post. The second loss must reach the caller, since a further repeat
// could go on without end.
TEST_F(CurlHttpClientTest, SendsAPostAgainOnlyOnce) {
  server_.Enqueue(Reply::KeepAliveText("first"));
  server_.Enqueue(Reply::CloseWithoutAnswer());
  server_.Enqueue(Reply::CloseWithoutAnswer());
  EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), "first");
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  EXPECT_EQ(failure.message, "Connection Closed Gracefully.");
  EXPECT_FALSE(failure.never_sent);
  // Waiting 200 ms for a fourth request gives a wrong repeat time to arrive before the count is
  // checked.
  EXPECT_FALSE(server_.WaitForRequests(4, 200ms));
  EXPECT_EQ(server_.RequestCount(), 3u);
  // The next post goes out normally on a new connection.
  server_.Enqueue(Reply::Text("third"));
  EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), "third");
  EXPECT_EQ(server_.RequestCount(), 4u);
}

// Part of an answer shows that the server has begun to handle the post, so a repeat could carry it
// out twice. Here the loss happens on a kept connection, where a loss without a single byte would
// be repeated.
TEST_F(CurlHttpClientTest, NeverSendsAPostAgainOnceAByteOfTheAnswerArrived) {
  server_.Enqueue(Reply::KeepAliveText("first"));
  server_.Enqueue(Reply::Raw("HTTP/1.0 200 OK\r\nContent-Le"));
  EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), "first");
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  EXPECT_EQ(failure.message, "Connection Closed Gracefully.");
  EXPECT_FALSE(server_.WaitForRequests(3, 200ms));
  EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST_F(CurlHttpClientTest, AResendThatCannotConnectCountsAsSent) {
  // The post went out on the kept connection: the server may have it, though
  // its new connection is refused.
  server_.Enqueue(Reply::KeepAliveText("first"));
  // Takes the post, closes without an answer and stops listening, so the client's repeat finds
  // nobody to connect to.
  server_.Enqueue(Reply::CloseWithoutAnswer().ThenStopListening());
  EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), "first");
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  EXPECT_EQ(failure.message, testing::RefusedConnectionMessage());
  EXPECT_FALSE(failure.never_sent);
  EXPECT_EQ(server_.RequestCount(), 2u);
}

// Posts of either delivery, each with its answer.
struct ScriptedPost {
  // kOnce marks a post that must not be repeated, kReusable one that may go out on a kept
  // connection and again after a loss there.
  Delivery delivery;
  Reply reply;
};

struct ConnectionsCase {
  std::string name;
  // Test names show the case, not its bytes.
  friend void PrintTo(const ConnectionsCase& c, std::ostream* os) { *os << c.name; }
  std::vector<ScriptedPost> posts;
  std::vector<int> connections;  // of each post's one request, as the server counts them
};

class ServerClosesTest : public CurlHttpClientTest, public ::testing::WithParamInterface<ConnectionsCase> {};

// Every post must be answered although the server closes after each answer. The number in the body
// ties a request to its post: an equal count and matching numbers in order show that none was
// lost, repeated or moved.
TEST_P(ServerClosesTest, APostThatGoesOnceGoesOutOnceOnANewConnection) {
  const std::vector<ScriptedPost>& posts = GetParam().posts;
  for (const ScriptedPost& post : posts) server_.Enqueue(post.reply);
  for (size_t i = 0; i < posts.size(); ++i) {
    const std::string body = "dealerordernumber=" + std::to_string(i);
    ASSERT_EQ(client_->PostBody(server_.Url("/tolva/up"), body, posts[i].delivery), "ok") << "post " << i;
  }
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), posts.size());
  std::vector<int> connections;
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].body, "dealerordernumber=" + std::to_string(i));
    connections.push_back(requests[i].connection);
  }
  EXPECT_EQ(connections, GetParam().connections);
}

// The server announces keep-alive, yet closes after the answer.
Reply KeepAliveThenClose() { return Reply::Response("HTTP/1.0 200 OK", {"Connection: keep-alive"}, "ok"); }

// The numbers also count connections opened ahead. In the first table entry the second post goes
// once and takes connection 1, and the connection opened after it is number 2, which the third
// post uses. Had that one been left idle and another opened instead, the third post would show
// number 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerClosesTest,
    ::testing::Values(
        // Whether or not the close has arrived when the next post starts.
        ConnectionsCase{"AfterAKeptConnectionThatTheServerClosed",
                        {{Delivery::kReusable, KeepAliveThenClose()},
                         {Delivery::kOnce, KeepAliveThenClose()},
                         {Delivery::kOnce, Reply::Text("ok")}},
                        {0, 1, 2}},
        // The connection opened ahead after a post that went once carries
        // whichever post comes next.
        ConnectionsCase{"WhenTheServerKeepsNone",
                        {{Delivery::kOnce, Reply::Text("ok")},
                         {Delivery::kReusable, Reply::Text("ok")},
                         {Delivery::kReusable, Reply::Text("ok")},
                         {Delivery::kOnce, Reply::Text("ok")}},
                        {0, 1, 2, 3}}),
    CaseName<ConnectionsCase>);

class OnceLostTest : public CurlHttpClientTest, public ::testing::WithParamInterface<LostConnectionCase> {};

// Both posts of a round are answered or lost on connections of their own: the first leaves a kept
// connection, and the second must not use it. The failure has to reach the caller at stage
// kRequestSent, so that PostNeverSent is false and the caller does not take a repeat for harmless.
TEST_P(OnceLostTest, APostThatGoesOnceIsNeverSentAgain) {
  // Rounds beyond libcurl's own resends in the life of a handle (five), each
  // after a post on a kept connection.
  constexpr int kRounds = 7;
  for (int round = 0; round < kRounds; ++round) {
    server_.Enqueue(Reply::KeepAliveText("ok"));
    server_.Enqueue(GetParam().loss);
    ASSERT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), "ok") << "round " << round;
    try {
      const std::string answer =
          client_->PostBody(server_.Url("/tolva/up"), "dealerordernumber=0815", Delivery::kOnce);
      ADD_FAILURE() << "round " << round << ": the post returned " << answer;
    } catch (const EPostError& e) {
      EXPECT_EQ(e.Stage(), PostStage::kRequestSent) << "round " << round << ": " << e.what();
      EXPECT_FALSE(PostNeverSent(e)) << "round " << round;
    }
    // Nothing follows the lost post: the next request is the next round's.
    EXPECT_FALSE(server_.WaitForRequests(2 * round + 3, 100ms)) << "round " << round;
    // Two requests belong to a round, so 2 * (round + 1) are expected here. The wait before this
    // looks for one more, which would be a repeat of the lost post.
    ASSERT_EQ(server_.RequestCount(), 2u * (round + 1)) << "round " << round;
  }
  const std::vector<RecordedRequest> requests = server_.Requests();
  for (int round = 0; round < kRounds; ++round) {
    // Request 2r is the post that left a kept connection and 2r + 1 the lost one. Its connection
    // number is higher by one, which proves that the kept connection was passed over.
    const RecordedRequest& lost = requests[2 * round + 1];
    EXPECT_TRUE(lost.complete) << "round " << round;
    EXPECT_EQ(lost.body, "dealerordernumber=0815") << "round " << round;
    EXPECT_EQ(lost.connection, requests[2 * round].connection + 1) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OnceLostTest,
                         ::testing::Values(LostConnectionCase{"ClosedWithoutAnswer", Reply::CloseWithoutAnswer()},
                                           LostConnectionCase{"Reset", Reply::ResetConnection()}),
                         CaseName<LostConnectionCase>);

// A loopback relay to another port that keeps what each connection carried
// in either direction (its first bytes), connections numbered as accepted.
// With close_unused, a connection that the client has sent nothing on for
// that long (since it was accepted, or since its last bytes: a TLS handshake
// brings no request either) is closed, as servers close connections that
// bring no request.
class RecordingRelay {
 public:
  // What one connection carried.
  struct Carried {
    std::string from_client;
    std::string from_server;
  };

  // The listener is bound in the initializer list, so port() is valid as soon as the constructor
  // returns.
  explicit RecordingRelay(uint16_t target, std::chrono::milliseconds close_unused = 0ms)
      : target_(target), close_unused_(close_unused), listener_(LoopbackSocket::Listen(0)) {
    // Started in the body and not in the initializer list, because the thread uses members that
    // are declared after acceptor_, such as relays_.
    acceptor_ = std::thread([this] { Accept(); });
  }
  // The threads hold this, and destroying a std::thread that is still joinable ends the program,
  // so they have to be joined first.
  ~RecordingRelay() { Stop(); }
  // The threads refer to this object by address, so it cannot be copied.
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  uint16_t port() const { return listener_.LocalPort(); }

  // Ends every connection and joins the threads; later calls do nothing.
  void Stop() {
    // The order matters: the flag ends the loops, then the acceptor is joined, and only after that
    // is relays_ read, because until then the acceptor may still add to it. An emptied relays_ and
    // an acceptor that is no longer joinable make a second call harmless, as when the destructor
    // follows an explicit Stop.
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& relay : relays_) relay.join();
    relays_.clear();
  }

  // Every accepted connection, in order.
  std::vector<Carried> Connections() const {
    // Returns a copy made under the lock, since the relay threads append to these strings while
    // they run.
    std::lock_guard lock(mutex_);
    return carried_;
  }

 private:
  // The limit in bytes for each direction of a connection. It concerns the record alone; bytes
  // beyond it are still passed on.
  static constexpr size_t kKept = 65536;

  void Accept() {
    while (!stop_) {
      // The short wait lets the loop look at stop_ again when no client comes.
      LoopbackSocket client = listener_.Accept(20ms);
      if (!client.valid()) continue;
      size_t index;
      {
        // The entry is made before any byte flows, so a connection that carries nothing still
        // appears in Connections; the tests of connections opened ahead depend on such empty
        // entries. The relay thread gets an index and not a reference, because later connections
        // can move the vector's elements.
        std::lock_guard lock(mutex_);
        index = carried_.size();
        carried_.emplace_back();
      }
      // Through the shared_ptr the lambda, whose captures are const, can still hand Relay a socket
      // that it may change, and the socket lives as long as the thread's function.
      relays_.emplace_back([this, index, socket = std::make_shared<LoopbackSocket>(std::move(client))] {
        Relay(*socket, index);
      });
    }
  }

  void Relay(LoopbackSocket& client, size_t index) {
    LoopbackSocket server = LoopbackSocket::Connect(target_, 1s);
    Clock::time_point client_sent = Clock::now();
    while (!stop_) {
      if (close_unused_ > 0ms && Clock::now() - client_sent >= close_unused_) return;
      const int ready = LoopbackSocket::WaitReadable({&client, &server}, 10ms);
      if (ready < 0) continue;
      if (ready == 0) client_sent = Clock::now();
      LoopbackSocket& from = ready == 0 ? client : server;
      LoopbackSocket& to = ready == 0 ? server : client;
      std::string bytes;
      if (from.Receive(bytes, 0ms) != LoopbackSocket::ReceiveResult::kData) return;
      {
        std::lock_guard lock(mutex_);
        std::string& kept = ready == 0 ? carried_[index].from_client : carried_[index].from_server;
        kept.append(bytes, 0, kKept - std::min(kKept, kept.size()));
      }
      if (!to.SendAll(bytes, 1s)) return;
    }
  }

  uint16_t target_;
  std::chrono::milliseconds close_unused_;
  LoopbackSocket listener_;
  std::atomic<bool> stop_{false};
  // Guards carried_, which the acceptor, the relay threads and Connections all use; mutable so
  // that the const Connections can lock it.
  mutable std::mutex mutex_;
  std::vector<Carried> carried_;
  std::thread acceptor_;
  std::vector<std::thread> relays_;  // the acceptor's alone until Stop
};

// The byte at i, as a number.
size_t ByteAt(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

// The handshake messages at the start of a server's TLS bytes, each as its
// type and body, up to the first record that is not a handshake record.
std::vector<std::pair<size_t, std::string_view>> HandshakeMessages(std::string_view bytes, std::string& joined) {
  // The returned views point into joined, so the caller must keep that string alive and unchanged
  // while it uses them. Joining comes before splitting because a message may span several records
  // and a record may hold several messages.
  constexpr char kHandshakeRecord = 22;
  while (bytes.size() >= 5 && bytes[0] == kHandshakeRecord) {
    // A record has five bytes in front: its type, two of version and two of length, the high byte
    // first. Bytes 0x01 0x02 there mean 258. A record that was cut off is left out along with what
    // follows.
    const size_t length = ByteAt(bytes, 3) << 8 | ByteAt(bytes, 4);
    if (bytes.size() < 5 + length) break;
    joined.append(bytes.substr(5, length));
    bytes.remove_prefix(5 + length);
  }
  std::vector<std::pair<size_t, std::string_view>> messages;
  std::string_view rest(joined);
  // A message has a type byte and a length of three bytes before its body. An incomplete last
  // message is dropped.
  while (rest.size() >= 4) {
    const size_t length = ByteAt(rest, 1) << 16 | ByteAt(rest, 2) << 8 | ByteAt(rest, 3);
    if (rest.size() < 4 + length) break;
    messages.emplace_back(ByteAt(rest, 0), rest.substr(4, length));
    rest.remove_prefix(4 + length);
  }
  return messages;
}

// Whether the server resumed the client's TLS session, read from the server's
// first bytes on the connection: in TLS 1.3 its hello accepts a pre-shared
// key; in TLS 1.2 it sends no certificate. Nothing when there is no hello.
std::optional<bool> ResumedSession(std::string_view server_bytes) {
  constexpr size_t kServerHello = 2, kCertificate = 11;
  constexpr size_t kSupportedVersions = 43, kPreSharedKey = 41;
  std::string joined;
  const std::vector<std::pair<size_t, std::string_view>> messages = HandshakeMessages(server_bytes, joined);
  // Neither answer can be given without a hello, so the result is empty; that equals neither true
  // nor false in the tests' comparisons.
  if (messages.empty() || messages[0].first != kServerHello) return std::nullopt;
  std::string_view hello = messages[0].second;
  // Version and random, the session id, the cipher suite and compression,
  // the length of the extensions; then the extensions.
  if (hello.size() < 35 || hello.size() < 35 + ByteAt(hello, 34) + 5) return std::nullopt;
  // The fixed part is 2 bytes of version, 32 of random and 1 for the length of the session id, 35
  // in all, so byte 34 holds that length. After the id come 2 bytes of cipher suite, 1 of
  // compression and 2 for the extensions' length. With an id of 32 bytes, 72 bytes are skipped.
  hello.remove_prefix(35 + ByteAt(hello, 34) + 5);
  bool tls13 = false, pre_shared_key = false;
  // Each extension is a type and a length of two bytes each, then its value.
  while (hello.size() >= 4) {
    const size_t type = ByteAt(hello, 0) << 8 | ByteAt(hello, 1);
    const size_t length = ByteAt(hello, 2) << 8 | ByteAt(hello, 3);
    const std::string_view value = hello.substr(4, length);
    // TLS 1.3 keeps the old version field of the hello at 1.2, so the version really chosen has to
    // be read from this extension, where 3, 4 stands for 1.3.
    if (type == kSupportedVersions) tls13 = value == std::string_view("\x03\x04", 2);
    if (type == kPreSharedKey) pre_shared_key = true;
    // The minimum keeps a length that reaches beyond the data from removing more than there is,
    // which string_view does not allow.
    hello.remove_prefix(std::min(hello.size(), 4 + length));
  }
  if (tls13) return pre_shared_key;
  // In a full TLS 1.2 handshake the certificate follows the hello directly. When the session is
  // resumed, another message or no further readable handshake message comes second.
  return messages.size() < 2 || messages[1].first != kCertificate;
}

// Posts to TolvaTestServer through a RecordingRelay, which a server that
// serves its connections side by side needs: a kept connection stays open
// while the client opens others.
class RelayedPostsTest : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test's body from running, so no server process is started on
  // Windows.
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "TolvaTestServer and the openssl program run on Linux only";
#endif
  }

  // Starts the server with the options given (https with a certificate's),
  // and the relay.
  void Start(const std::vector<std::string>& server_args, std::chrono::milliseconds close_unused = 0ms) {
    // The server comes first because the relay needs its port.
    server_.emplace(dir_.Make("data"), server_args);
    relay_.emplace(static_cast<uint16_t>(server_->port()), close_unused);
  }

  // Makes the posts in order, each of the login's fields and "post=<i>",
  // pause apart, and ends the client and the relay; returns what each
  // connection carried.
  std::vector<RecordingRelay::Carried> Post(const std::string& scheme, const HttpSettings& settings,
                                            const std::vector<Delivery>& posts,
                                            std::chrono::milliseconds pause = 0ms) {
    // Ends the client before the relay, so that everything the client does on its connections is
    // still recorded. Stop is final for the relay, which makes this good for one call after each
    // Start.
    auto client = NewCurlHttpClient();
    client->Configure(settings);
    const std::string url = scheme + "://127.0.0.1:" + std::to_string(relay_->port()) + "/tolva/req";
    // The number added to the fields lets PostsCarried find out later which connection took which
    // post.
    for (size_t i = 0; i < posts.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(pause);
      std::vector<std::string> fields = kLoginFields;
      fields.push_back("post=" + std::to_string(i));
      const std::string answer = client->PostBody(url, EncodeFormBody(fields), posts[i]);
      EXPECT_NE(answer.find("resultcode=1"), std::string::npos) << "post " << i << ": " << answer;
    }
    client.reset();
    relay_->Stop();
    return relay_->Connections();
  }

  // Declared in the order of need: on destruction the relay goes first, then the server, and last
  // the directory that holds the server's data. The optionals are filled by Start, because the
  // arguments differ between tests.
  testing::TempDir dir_;
  std::optional<testing::TestServerProcess> server_;
  std::optional<RecordingRelay> relay_;
};

// The numbers of the posts ("post=<i>") that went on a connection, in order.
std::vector<int> PostsCarried(const std::string& from_client) {
  // Five is the length of "post=". atoi stops at the first character that is no digit, such as the
  // "P" of the next request's POST on the same connection. The capital letters of the method are
  // not matched by the search.
  std::vector<int> posts;
  for (size_t at = from_client.find("post="); at != std::string::npos; at = from_client.find("post=", at + 1)) {
    posts.push_back(std::atoi(from_client.c_str() + at + 5));
  }
  return posts;
}

// Post 0 takes connection 0. Post 1 goes once and so opens connection 1, after which connection 2
// is opened ahead; posts 2 and 3 reuse connection 1. Post 4 takes the waiting connection 2, and
// number 3 is opened. Post 5 takes that and post 6 reuses it, while number 4, opened after post 5,
// stays empty.
TEST_F(RelayedPostsTest, APostThatGoesOnceGoesOnANewConnectionOpenedAheadAndNeverOnAKeptOne) {
  Start({});
  using enum Delivery;
  const std::vector<RecordingRelay::Carried> connections =
      Post("http", ShortLimits(), {kReusable, kOnce, kReusable, kReusable, kOnce, kOnce, kReusable});
  // Each post that went once is the first on its connection, and the server
  // kept every connection: the posts after it reuse its connection. After
  // each, the next connection is opened ahead; the last one carried nothing.
  std::vector<std::vector<int>> carried;
  for (const RecordingRelay::Carried& connection : connections) carried.push_back(PostsCarried(connection.from_client));
  EXPECT_EQ(carried, (std::vector<std::vector<int>>{{0}, {1, 2, 3}, {4}, {5, 6}, {}}));
  ASSERT_FALSE(connections.empty());
  EXPECT_EQ(connections.back().from_client, "");
}

TEST_F(RelayedPostsTest, AConnectionOpenedAheadThatTheServerClosedIsNotUsed) {
  Start({}, 100ms);
  using enum Delivery;
  // The pause of 300 ms is longer than the 100 ms after which the relay closes an unused
  // connection, so the connection opened ahead is gone by the time of the second post. It still
  // appears in the list, as the empty second entry.
  const std::vector<RecordingRelay::Carried> connections = Post("http", ShortLimits(), {kOnce, kOnce}, 300ms);
  // The second post finds the connection opened for it closed and goes on
  // a new one; after it, another is opened ahead.
  std::vector<std::vector<int>> carried;
  for (const RecordingRelay::Carried& connection : connections) carried.push_back(PostsCarried(connection.from_client));
  EXPECT_EQ(carried, (std::vector<std::vector<int>>{{0}, {}, {1}, {}}));
}

TEST_F(RelayedPostsTest, PostsThatGoOnceResumeTheTlsSessionOnTheirNewConnections) {
  const testing::TestCertificates certs(dir_.Make("certs"));
  Start(certs.loopback().ServerArgs());
  HttpSettings settings = ShortLimits();
  settings.https = true;
  settings.ca_cert_file = certs.ca_file();
  using enum Delivery;
  const std::vector<RecordingRelay::Carried> connections =
      Post("https", settings, {kOnce, kReusable, kOnce, kOnce, kReusable, kOnce});
  // A full handshake on the first connection, then only resumed sessions;
  // the connection opened ahead after the last post, when it came to be
  // before the client ended, carried nothing.
  ASSERT_GE(connections.size(), 4u);
  ASSERT_LE(connections.size(), 5u);
  EXPECT_EQ(ResumedSession(connections[0].from_server), false);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(ResumedSession(connections[i].from_server), true) << "connection " << i;
  if (connections.size() == 5) {
    EXPECT_EQ(connections[4].from_client, "");
  }
}

// Over https the connection opened ahead carries its TLS handshake too; one
// that the server closed meanwhile is not used, and the upload goes on a new
// one, sent once.
TEST_F(RelayedPostsTest, AnHttpsConnectionOpenedAheadThatTheServerClosedIsNotUsed) {
  const testing::TestCertificates certs(dir_.Make("certs"));
  Start(certs.loopback().ServerArgs(), 100ms);
  HttpSettings settings = ShortLimits();
  settings.https = true;
  settings.ca_cert_file = certs.ca_file();
  using enum Delivery;
  const std::vector<RecordingRelay::Carried> connections = Post("https", settings, {kOnce, kOnce, kOnce}, 300ms);
  // Each upload after the first found the connection opened for it closed:
  // three that carried an upload each, two opened ahead that carried nothing
  // (and perhaps one more after the last).
  size_t carrying = 0;
  size_t empty = 0;
  for (const RecordingRelay::Carried& connection : connections) {
    (connection.from_client.size() > 800 ? carrying : empty) += 1;
  }
  EXPECT_EQ(carrying, 3u);
  EXPECT_GE(empty, 2u);
}

// A post that meets the stopping server on its kept connection must be repeated on a new one, and
// the one failure allowed is that nobody listens at that moment. Any other error means that a post
// was lost which a new connection could have carried.
TEST(CurlHttpClientReloadTest, AServerReloadedDuringARunFailsOnlyPostsThatANewConnectionCouldNotCarry) {
  testing::TempDir data;
  std::optional<testing::TestServerProcess> server(std::in_place, data.path());
  const std::string port = std::to_string(server->port());
  const std::string url = "http://127.0.0.1:" + port + "/tolva/req";
  const std::string refused = testing::RefusedConnectionMessage();

  // Posts go out one after another on the kept connection while the server
  // is stopped and started again on its port, as a reload does.
  std::atomic<bool> done{false};
  // Written by the poster thread without a lock and read here after the join, as is lost. Only
  // done is shared while both threads run, so it is atomic.
  int answered = 0;
  std::vector<std::string> lost;  // failures other than a refused connection
  std::thread poster([&] {
    auto client = NewCurlHttpClient();
    client->Configure(ShortLimits());
    while (!done.load()) {
      try {
        client->Post(url, kLoginFields);
        ++answered;
      } catch (const Exception& e) {
        if (e.what() != refused) lost.push_back(e.what());
      }
    }
  });
  constexpr int kReloads = 5;
  for (int reload = 0; reload < kReloads; ++reload) {
    std::this_thread::sleep_for(100ms);
    // The old process has to be gone before the new one starts, since both use the same port and
    // the poster keeps its address.
    server.reset();
    server.emplace(data.path(), std::vector<std::string>{"--port", port});
  }
  std::this_thread::sleep_for(100ms);
  done = true;
  poster.join();
  // More answers than reloads shows that posts went through between the restarts; otherwise an
  // empty lost could simply mean that nearly every post was refused.
  EXPECT_GT(answered, kReloads);
  EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);
}

struct StallCase {
  std::string name;
  // Test names show the case, not its bytes.
  friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
  Reply reply;
};

class ResponseTimeLimitTest : public CurlHttpClientTest, public ::testing::WithParamInterface<StallCase> {};

// The limit is set to one second while the server stalls for four, so the failure must come from
// the client's own clock.
TEST_P(ResponseTimeLimitTest, AStalledAnswerFailsAfterTheLimit) {
  HttpSettings settings = ShortLimits();
  settings.response_timeout_seconds = 1;
  client_->Configure(settings);
  server_.Enqueue(GetParam().reply);
  const Clock::time_point start = Clock::now();
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(failure.message, ResponseTimeoutMessage(1));
  // The message is compared with the helper and then with the literal text, so a change of the
  // helper's wording is noticed too.
  EXPECT_EQ(failure.message,
            "Read timed out: the server's answer stalled for the response time limit of 1 second (ResponseTimeout)");
  EXPECT_EQ(failure.class_name, "ETimeoutError");
  EXPECT_FALSE(failure.never_sent);
  // The window leaves 100 ms below the limit and 1.5 seconds above it, still well short of the
  // server's four seconds.
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 2500ms);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseTimeLimitTest,
    ::testing::Values(StallCase{"BeforeTheAnswer", Reply::StallThenClose(4s)},
                      StallCase{"InTheBody", Reply::Truncated("resultcode=1", 4).StallAfter(4s)}),
    CaseName<StallCase>);

// The response limit applies to a pause in the answer and not to its whole length, so an answer
// that takes longer than one second must pass as long as bytes keep coming.
TEST_F(CurlHttpClientTest, ASlowButSteadyAnswerIsNotCut) {
  HttpSettings settings = ShortLimits();
  settings.response_timeout_seconds = 1;
  settings.post_timeout_seconds = 0;  // no limit on the whole post
  client_->Configure(settings);
  // About 1.4 s in all, a piece every 200 ms: longer than the limit, but never stalled.
  const std::string body = "resultcode=1";
  const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n" + body;
  // The reply is 51 bytes long, which gives pieces of 51 / 7 + 1 = 8 bytes: six full ones and a
  // last one of 3.
  server_.Enqueue(Reply::Raw(reply).InPieces(reply.size() / 7 + 1, 200ms));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(client_->Post(server_.Url("/tolva/up"), kLoginFields), body);
  EXPECT_GE(Clock::now() - start, 1100ms);
}

class PostTimeLimitTest : public CurlHttpClientTest, public ::testing::WithParamInterface<StallCase> {};

// The response limit of five seconds cannot act here, since bytes arrive every 40 ms. What ends
// the post is the limit on its whole duration, which counts however steadily the answer comes.
TEST_P(PostTimeLimitTest, AnAnswerThatKeepsTricklingFailsAfterTheLimit) {
  HttpSettings settings = ShortLimits();
  settings.response_timeout_seconds = 5;
  settings.post_timeout_seconds = 1;
  client_->Configure(settings);
  server_.Enqueue(GetParam().reply);
  const Clock::time_point start = Clock::now();
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(failure.message, PostTimeoutMessage(1));
  EXPECT_EQ(failure.message, "Read timed out: the post did not end within the post time limit of 1 second (PostTimeout)");
  EXPECT_EQ(failure.class_name, "ETimeoutError");
  EXPECT_FALSE(failure.never_sent);
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 2500ms);
}

// One byte every 40 ms: never stalled, but some 8 seconds for the whole answer.
Reply Trickled(std::string bytes) { return Reply::Raw(std::move(bytes)).InPieces(1, 40ms); }

// About 25 bytes arrive within the one-second limit. In the last case the status line is therefore
// still incomplete, and the result must be the timeout and not a status error for the 500.
INSTANTIATE_TEST_SUITE_P(
    Table, PostTimeLimitTest,
    ::testing::Values(
        StallCase{"Body", Trickled("HTTP/1.0 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'x'))},
        StallCase{"HeaderLines", Trickled("HTTP/1.0 200 OK\r\n" + std::string(200, 'X') + ": y\r\n\r\nok")},
        StallCase{"FailureAnswerBeforeItsStatusLine", Trickled("HTTP/1.0 500 " + std::string(200, 'e') + "\r\n\r\n")}),
    CaseName<StallCase>);

struct SizeCase {
  std::string name;
  // Test names show the case, not its bytes.
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
  size_t max_response_bytes;
  Reply reply;
  std::string message;
  std::string class_name;
};

class ResponseSizeLimitTest : public CurlHttpClientTest, public ::testing::WithParamInterface<SizeCase> {};

// The post limit is off and the response limit is far above the 100 ms between pieces, so only the
// size can end these posts. Finishing within four seconds shows that the client stops while the
// answer is still coming in, instead of reading it whole and measuring it afterwards.
TEST_P(ResponseSizeLimitTest, ALargerAnswerFailsAsSoonAsTheLimitIsPassed) {
  HttpSettings settings = ShortLimits();
  settings.response_timeout_seconds = 5;
  settings.post_timeout_seconds = 0;
  settings.max_response_bytes = GetParam().max_response_bytes;
  client_->Configure(settings);
  server_.Enqueue(GetParam().reply);
  const Clock::time_point start = Clock::now();
  const Failure failure = PostFailure(server_.Url("/tolva/up"));
  EXPECT_EQ(failure.message, GetParam().message);
  EXPECT_EQ(failure.class_name, GetParam().class_name);
  EXPECT_FALSE(failure.never_sent);
  // Every answer here takes 10 seconds or more to send whole.
  EXPECT_LT(Clock::now() - start, 4s);
}

// bytes, sent in 100 pieces one every 100 ms.
Reply Slowly(std::string bytes) {
  // The size is read before bytes is moved away. For 100043 bytes a piece has 1001, which makes
  // 100 pieces and about ten seconds.
  const size_t piece = bytes.size() / 100 + 1;
  return Reply::Raw(std::move(bytes)).InPieces(piece, 100ms);
}

// Its length in hexadecimal is 186a0, the chunk size written in the chunked answers below.
const std::string kLongBody(100000, 'b');

// Header and body each have their own message. A failure answer keeps its status line as the error
// even when its body is too large, so the server's reason is not hidden by the size. A header line
// of 1 MiB runs into libcurl's own limit of 102400 bytes, which is then the number in the message,
// both under a limit of 64 MiB and with none. An announced length of 1001 is already one byte too
// many.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponseSizeLimitTest,
    ::testing::Values(
        SizeCase{"AnnouncedBody", 1000,
                 Slowly("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + kLongBody),
                 ResponseTooLargeMessage(1000), "EResponseTooLarge"},
        SizeCase{"BodyReadToClose", 1000, Slowly("HTTP/1.0 200 OK\r\n\r\n" + kLongBody),
                 ResponseTooLargeMessage(1000), "EResponseTooLarge"},
        SizeCase{"ChunkedBody", 1000,
                 Slowly("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n" + kLongBody + "\r\n0\r\n\r\n"),
                 ResponseTooLargeMessage(1000), "EResponseTooLarge"},
        // libcurl hands over whole header lines only: the limit acts at the line's end.
        SizeCase{"HeaderLine", 1000,
                 Slowly("HTTP/1.0 200 OK\r\nX-Long: " + std::string(2000, 'h') +
                        "\r\nContent-Length: 100000\r\n\r\n" + kLongBody),
                 ResponseHeaderTooLargeMessage(1000), "EResponseTooLarge"},
        SizeCase{"ManyHeaderLines", 1000,
                 Slowly("HTTP/1.0 200 OK\r\n" + [] {
                   // Every line here is short, so the limit must count the header lines together
                   // and not one by one.
                   std::string lines;
                   for (int i = 0; i < 10000; ++i) lines += "X: " + std::to_string(i) + "\r\n";
                   return lines;
                 }() + "\r\nok"),
                 ResponseHeaderTooLargeMessage(1000), "EResponseTooLarge"},
        SizeCase{"HeaderLineOverTheLibrarysLimit", size_t{64} << 20,
                 Slowly("HTTP/1.0 200 OK\r\nX-Long: " + std::string(1 << 20, 'h') + "\r\n\r\nok"),
                 ResponseHeaderTooLargeMessage(102400), "EResponseTooLarge"},
        SizeCase{"LineWithoutStatus", 1000, Slowly(kLongBody + "\r\n"), ResponseHeaderTooLargeMessage(1000),
                 "EResponseTooLarge"},
        SizeCase{"BodyOfAFailureAnswer", 1000, Slowly("HTTP/1.0 500 Oops\r\n\r\n" + kLongBody), "HTTP/1.0 500 Oops",
                 "EHttpStatusError"},
        // Refused as the header ends: the server sends nothing more.
        SizeCase{"AnnouncedBodyThenSilence", 1000,
                 Reply::Raw("HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n").StallAfter(10s),
                 ResponseTooLargeMessage(1000), "EResponseTooLarge"},
        SizeCase{"AnnouncedBodyOfAFailureAnswerThenSilence", 1000,
                 Reply::Raw("HTTP/1.0 500 Oops\r\nContent-Length: 1001\r\n\r\n").StallAfter(10s),
                 "HTTP/1.0 500 Oops", "EHttpStatusError"},
        SizeCase{"HeaderLineOverTheLibrarysLimitWithoutALimit", 0,
                 Slowly("HTTP/1.0 200 OK\r\nX-Long: " + std::string(1 << 20, 'h') + "\r\n\r\nok"),
                 ResponseHeaderTooLargeMessage(102400), "EResponseTooLarge"}),
    CaseName<SizeCase>);

// The limit itself is still allowed. The second answer has 19 bytes of header before its 1000
// bytes of body and is taken all the same, so header and body are not added up. It has no
// Content-Length, which covers counting the bytes as they arrive.
TEST_F(CurlHttpClientTest, AnAnswerOfExactlyTheLimitIsTaken) {
  HttpSettings settings = ShortLimits();
  settings.max_response_bytes = 1000;
  client_->Configure(settings);
  const std::string body(1000, 'a');
  server_.Enqueue(Reply::Text(body));
  server_.Enqueue(Reply::Raw("HTTP/1.0 200 OK\r\n\r\n" + body));
  EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), body);
  EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), body);
}

// MaxResponseBytes=0 sets no limit but libcurl's on a header line.
TEST_F(CurlHttpClientTest, WithoutASizeLimitEveryAnswerIsTaken) {
  HttpSettings settings = ShortLimits();
  settings.max_response_bytes = 0;
  client_->Configure(settings);
  std::string header_lines;
  // Gives 43890 bytes in short lines: much header in all, but no single line near libcurl's limit.
  for (int i = 0; i < 5000; ++i) header_lines += "X: " + std::to_string(i) + "\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + kLongBody, kLongBody},
      {"HTTP/1.0 200 OK\r\n\r\n" + kLongBody, kLongBody},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n" + kLongBody + "\r\n0\r\n\r\n", kLongBody},
      {"HTTP/1.0 200 OK\r\n" + header_lines + "Content-Length: 2\r\n\r\nok", "ok"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
  };
  for (const auto& [reply, body] : cases) {
    server_.Enqueue(Reply::Raw(reply));
    EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), body) << reply.substr(0, 60);
  }
}

TEST(CurlHttpClientConnectTest, AConnectionThatIsNotAcceptedFailsAfterTheConnectLimit) {
  // A listener with a backlog of one that never accepts: its queue is full
  // after the first connection, and the system drops further handshakes.
  LoopbackSocket listener = LoopbackSocket::Listen(0, 0);
  // This connection is not accepted either, so it goes on holding its place in the queue while the
  // client under test tries to connect.
  LoopbackSocket queued = LoopbackSocket::Connect(listener.LocalPort(), 1s);
  auto client = NewCurlHttpClient();
  HttpSettings settings = ShortLimits();
  settings.connect_timeout_seconds = 1;
  client->Configure(settings);
  const Clock::time_point start = Clock::now();
  try {
    client->Post("http://127.0.0.1:" + std::to_string(listener.LocalPort()) + "/tolva/up", kLoginFields);
    ADD_FAILURE() << "the post returned";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), ConnectTimeoutMessage(1));
    EXPECT_EQ(std::string(e.what()),
              "Connect timed out: no connection to the server within the connect time limit of 1 second "
              "(ConnectTimeout)");
    EXPECT_STREQ(e.ClassName(), "ETimeoutError");
    // Running out of time while connecting proves that nothing was sent, unlike the same
    // ETimeoutError raised while waiting for an answer. The class alone does not tell a caller
    // which of the two it was.
    EXPECT_TRUE(PostNeverSent(e));
  }
  EXPECT_LT(Clock::now() - start, 2500ms);
}

TEST_F(CurlHttpClientTest, CheckConnectionConnectsAndSendsNothing) {
  // Returns without an exception when the connection succeeds, so a failure here would end the
  // test.
  client_->CheckConnection(server_.Url("/tolva/up"));
  // The probe's connection ends without a byte: nothing to record.
  EXPECT_FALSE(server_.WaitForRequests(1, 200ms));
  EXPECT_EQ(server_.ConnectionCount(), 1);
  // Posts go on as before, on a connection of their own.
  server_.Enqueue(Reply::Text("ok"));
  EXPECT_EQ(client_->Post(server_.Url("/tolva/req"), kLoginFields), "ok");
  ASSERT_EQ(server_.RequestCount(), 1u);
  // The probe used connection 0, so number 1 shows that the post did not take it over.
  EXPECT_EQ(server_.Requests()[0].connection, 1);
}

// A caller can treat a failed check just as a failed post: same classes, same texts, and
// never_sent true because a check sends no request.
TEST_F(CurlHttpClientTest, CheckConnectionRaisesAsAPostDoes) {
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/tolva/up";
  const Failure refused = CheckFailure(refused_url);
  EXPECT_EQ(refused.message, testing::RefusedConnectionMessage());
  EXPECT_EQ(refused.class_name, "ESocketError");
  EXPECT_TRUE(refused.never_sent);

  const Failure unknown = CheckFailure("http://host.invalid:8080/tolva/up");
  EXPECT_EQ(unknown.class_name, "ETransferError");
  // Compared with what a real post raises for the same address, so the test does not depend on
  // libcurl's wording.
  EXPECT_EQ(unknown.message, PostFailure("http://host.invalid:8080/tolva/up").message);
  EXPECT_TRUE(unknown.never_sent);
}

TEST_F(CurlHttpClientTest, CheckConnectionCompletesTheTlsHandshakeForHttps) {
  HttpSettings settings = ShortLimits();
  settings.https = true;
  client_->Configure(settings);
  // A server that does not speak TLS fails the handshake.
  const Failure failure = CheckFailure("https://127.0.0.1:" + std::to_string(server_.port()) + "/tolva/up");
  EXPECT_EQ(failure.class_name, "ETransferError");
  EXPECT_FALSE(failure.message.empty());
  EXPECT_TRUE(failure.never_sent);
  // What the server recorded is the client's TLS greeting. It shows that the check goes on to the
  // handshake for https and does not stop at the TCP connection, and there is no POST in it.
  ASSERT_TRUE(server_.WaitForRequests(1, 1s));
  EXPECT_EQ(server_.Requests()[0].raw.find("POST"), std::string::npos);
  // The trust store is the configured one.
  settings.ca_cert_file = "/nonexistent/tolva-ca.pem";
  // Configuring the same client again must replace its earlier settings; the file's name in the
  // message shows that the new trust store was tried.
  client_->Configure(settings);
  const Failure untrusted = CheckFailure("https://127.0.0.1:" + std::to_string(server_.port()) + "/tolva/up");
  EXPECT_NE(untrusted.message.find("/nonexistent/tolva-ca.pem"), std::string::npos) << untrusted.message;
}

// Uses the same full queue as the test of a post above, with the same message expected.
TEST(CurlHttpClientConnectTest, CheckConnectionFailsAfterTheConnectLimit) {
  LoopbackSocket listener = LoopbackSocket::Listen(0, 0);
  LoopbackSocket queued = LoopbackSocket::Connect(listener.LocalPort(), 1s);
  auto client = NewCurlHttpClient();
  HttpSettings settings = ShortLimits();
  settings.connect_timeout_seconds = 1;
  client->Configure(settings);
  try {
    client->CheckConnection("http://127.0.0.1:" + std::to_string(listener.LocalPort()) + "/tolva/up");
    ADD_FAILURE() << "the check passed";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), ConnectTimeoutMessage(1));
    EXPECT_TRUE(PostNeverSent(e));
  }
}

// Runs one success, one failure answer and one refused connection, so neither libcurl nor the
// client may print on any of these paths. Capturing starts just before the posts and has to be
// ended by GetCapturedStderr.
TEST_F(CurlHttpClientTest, WritesNothingToStandardError) {
  server_.Enqueue(Reply::Text("resultcode=1"));
  server_.Enqueue(Reply::Raw("HTTP/1.0 500 Internal Server Error\r\n\r\n"));
  ::testing::internal::CaptureStderr();
  client_->Post(server_.Url("/tolva/up"), kLoginFields);
  PostFailure(server_.Url("/tolva/up"));
  PostFailure("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/tolva/up");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// With https set, the login must not leave in plain text, whether the address names http or the
// server on the other side speaks no TLS.
TEST_F(CurlHttpClientTest, HttpsNeverFallsBackToPlainText) {
  HttpSettings settings = ShortLimits();
  settings.https = true;
  client_->Configure(settings);

  // An address that is not https is refused before anything is sent.
  Failure failure = PostFailure(server_.Url("/tolva/up"));
  EXPECT_EQ(failure.class_name, "ETransferError");
  EXPECT_FALSE(failure.message.empty());
  EXPECT_TRUE(failure.never_sent);
  EXPECT_EQ(server_.RequestCount(), 0u);

  // A server that does not speak TLS fails the handshake; the fields stay unsent.
  server_.Enqueue(Reply::Text("resultcode=1"));
  // The scheme is right this time, so the client does connect and sends its greeting; the server's
  // plain reply then breaks the handshake.
  failure = PostFailure("https://127.0.0.1:" + std::to_string(server_.port()) + "/tolva/up");
  EXPECT_EQ(failure.class_name, "ETransferError");
  EXPECT_FALSE(failure.message.empty());
  EXPECT_TRUE(failure.never_sent);
  ASSERT_EQ(server_.RequestCount(), 1u);
  const RecordedRequest greeting = server_.Requests()[0];
  // The recorded bytes are the greeting alone. Neither the method nor the password may be among
  // them, since the request is sent only after a completed handshake.
  EXPECT_FALSE(greeting.complete);
  EXPECT_EQ(greeting.raw.find("s3cret"), std::string::npos);
  EXPECT_EQ(greeting.raw.find("POST"), std::string::npos);
}

TEST_F(CurlHttpClientTest, AMissingTrustStoreFailsWithTheLibraryMessage) {
  HttpSettings settings = ShortLimits();
  settings.https = true;
  settings.ca_cert_file = "/nonexistent/tolva-ca.pem";
  client_->Configure(settings);
  // A handler and not a queued reply, because the test leaves open whether the client connects at
  // all before it finds the file missing.
  server_.SetHandler([](const RecordedRequest&) { return Reply::CloseWithoutAnswer(); });
  const Failure failure = PostFailure("https://127.0.0.1:" + std::to_string(server_.port()) + "/tolva/up");
  EXPECT_EQ(failure.class_name, "ETransferError");
  EXPECT_NE(failure.message.find("/nonexistent/tolva-ca.pem"), std::string::npos) << failure.message;
  // Without a usable trust store there is no completed handshake, so the request cannot have gone
  // out.
  EXPECT_TRUE(failure.never_sent);
}

}  // namespace
}  // namespace tolva
