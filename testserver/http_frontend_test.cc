/*
 * Runs a real HttpFrontend on a loopback port, on top of a Dispatcher, an OrderServer and an
 * OrderStore in a scratch directory, and checks what comes back on the wire, what the store holds
 * and what the journal recorded. Each test calls Start first, because the fault plan and the stall
 * time are fixed when the objects are built; TearDown then stops the server and joins its thread.
 * Most requests go through an httplib client. Where header bytes or the end of a connection
 * matter, PostOnSocket writes the request by hand and reads the raw answer.
 */
#include "testserver/http_frontend.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "tests/loopback_socket.h"
#include "testserver/client_view.h"
#include "testserver/scratch_dir.h"
#include "testserver/text.h"

namespace tolva::testserver {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kForm = "application/x-www-form-urlencoded";
// The two lines decode to "ITEM 100 2" and "A&B+C". The & and + of the second must be escaped,
// since a bare & would end the field and a bare + would stand for a space. checksum1 is 2, as many
// as there are line fields.
constexpr const char* kUploadBody =
    "username=dealer&password=x&versionnumber=1.0&expertcode=E1&line1=ITEM%20100%202"
    "&line2=A%26B%2BC&dealerordernumber=4711&checksum1=2&checksum2=%20%20%20A%26B%2BC";

class HttpFrontendTest : public testing::Test {
 protected:
  // Builds the chain from the journal up to the frontend, as each object takes the one before it,
  // then serves on a thread of its own so that the test body can act as the client.
  void Start(const FaultPlan& plan, milliseconds stall) {
    journal_ = std::make_unique<Journal>(journal_path_);
    dispatcher_ =
        std::make_unique<Dispatcher>(server_, DefaultEndpointNames(), plan, journal_.get());
    std::map<std::string, Endpoint> paths;
    for (Endpoint endpoint : kAllEndpoints) {
      paths["/tolva/" + std::string(DefaultEndpointName(endpoint))] = endpoint;
    }
    frontend_ = std::make_unique<HttpFrontend>(*dispatcher_, paths, stall);
    // Port 0 lets the system pick a free port, so tests can run side by side. port_ is set here,
    // before the test makes any client from it.
    port_ = frontend_->Bind(0);
    // run_ok_ is written on the server thread and read only after the join in TearDown, so it
    // needs no lock.
    thread_ = std::thread([this] { run_ok_ = frontend_->Run(); });
  }
  // A test that ends before Start has no frontend and nothing to join. Otherwise Stop must come
  // before the join, because the thread lasts until Run returns, and destroying a thread that is
  // still joinable would terminate the program.
  void TearDown() override {
    if (!frontend_) return;
    frontend_->Stop();
    thread_.join();
    EXPECT_TRUE(run_ok_);
  }
  // Each call makes a new client with a connection of its own, so a connection ended by one
  // request cannot disturb the next. The timeouts turn a hanging server into a failed test.
  std::unique_ptr<httplib::Client> Client(int read_timeout_seconds = 5) const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_connection_timeout(2, 0);
    client->set_read_timeout(read_timeout_seconds, 0);
    return client;
  }
  // Counts journaled requests: an entry is one line, since line breaks inside its values are
  // escaped. A file that cannot be read counts as 0, which lets a test poll.
  size_t JournalSize() const {
    std::optional<std::string> text = ReadWholeFile(journal_path_);
    return text ? SplitTextLines(*text).size() : 0;
  }

  // The order of the members matters. The path and the store are initialized from dir_, and
  // destruction runs backwards, so the frontend goes before the dispatcher it refers to, and the
  // dispatcher before the journal whose raw pointer it was given.
  ScratchDir dir_;
  std::string journal_path_ = (dir_.path() / "journal.jsonl").string();
  OrderStore store_{dir_.path()};
  // The rule names a user but no password, so the posts below that send only username=dealer still
  // pass the login.
  OrderServer server_{store_, LoginRule{"dealer", std::nullopt}};
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<HttpFrontend> frontend_;
  std::thread thread_;
  bool run_ok_ = false;
  int port_ = 0;
};

TEST_F(HttpFrontendTest, AnswersFormPostsWithDecodedFields) {
  Start(FaultPlan{}, milliseconds(0));
  auto res = Client()->Post("/tolva/upload", kUploadBody, kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(client_view::Value(res->body, "resultcode"), "1") << res->body;
  EXPECT_EQ(client_view::Value(res->body, "systemordernumber"), "1001");
  ASSERT_NE(store_.FindOrder(1001), nullptr);
  EXPECT_EQ(store_.FindOrder(1001)->lines, (std::vector<std::string>{"ITEM 100 2", "A&B+C"}));

  // Without the form's content type the fields are not read: no login.
  res = Client()->Post("/tolva/upload", kUploadBody, "text/plain");
  ASSERT_TRUE(res);
  // With no field read, the user name is missing too, and the answer is a login refusal in the
  // protocol's own form.
  EXPECT_EQ(client_view::Value(res->body, "sourceflag"), std::to_string(kFlagLogin));
}

TEST_F(HttpFrontendTest, AnswersOtherPathsAndMethodsWithoutTheProtocol) {
  Start(FaultPlan{}, milliseconds(0));
  auto res = Client()->Post("/tolva/elsewhere", "username=dealer", kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  res = Client()->Get("/tolva/ordernumber");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  // Both requests are journaled although neither got a protocol answer.
  EXPECT_EQ(JournalSize(), 2u);
}

// One answer read from the socket: its header (without the blank line), its
// body as long as Content-Length says, and whether the connection closed
// after it within a short wait.
struct WireAnswer {
  // Kept apart from header and body so that a test can prove that not a single byte arrived.
  std::string bytes;  // all that arrived
  std::string header;
  std::string body;
  // Stays false both when the connection was still open after the wait and when receiving failed.
  bool closed = false;
};

// Sends one HTTP/1.0 post and reads its answer, leaving the socket usable for another.
// connection_line goes into the header as it is, so it must bring its own line break; an empty one
// sends no Connection header.
WireAnswer PostOnSocket(LoopbackSocket& socket, const std::string& connection_line,
                        const std::string& path = "/tolva/ordernumber",
                        const std::string& body = "username=dealer") {
  EXPECT_TRUE(socket.SendAll("POST " + path + " HTTP/1.0\r\n" + connection_line +
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                 body,
                             milliseconds(2000)));
  WireAnswer answer;
  std::string bytes;
  LoopbackSocket::ReceiveResult result = LoopbackSocket::ReceiveResult::kData;
  steady_clock::time_point deadline = steady_clock::now() + std::chrono::seconds(5);
  size_t header_end = std::string::npos;
  size_t length = 0;
  // Reads until the answer is complete, the connection ends or five seconds have passed. A wait
  // that brings no data does not end the loop.
  while (steady_clock::now() < deadline) {
    if (header_end == std::string::npos) header_end = bytes.find("\r\n\r\n");
    // Done once, when the blank line has arrived. The key starts with a line break so that it
    // matches only at the start of a header line; without such a line, length stays 0 and the
    // answer ends at the blank line.
    if (header_end != std::string::npos && answer.header.empty()) {
      answer.header = bytes.substr(0, header_end);
      const std::string key = "\r\nContent-Length: ";
      size_t at = answer.header.find(key);
      if (at != std::string::npos) length = std::stoul(answer.header.substr(at + key.size()));
    }
    // The 4 is the blank line's "\r\n\r\n". With a header of 80 bytes and a length of 20, the
    // answer is complete at 104 bytes. Testing this before the next Receive avoids waiting for
    // data that will not come.
    if (header_end != std::string::npos && bytes.size() >= header_end + 4 + length) break;
    result = socket.Receive(bytes, milliseconds(100));
    if (result == LoopbackSocket::ReceiveResult::kClosed ||
        result == LoopbackSocket::ReceiveResult::kFailed) {
      break;
    }
  }
  if (header_end != std::string::npos) answer.body = bytes.substr(header_end + 4);
  // A connection that ends does so right after the answer.
  while (result == LoopbackSocket::ReceiveResult::kData) {
    // After a complete answer the last result is normally kData, so this waits up to 300 ms more
    // to tell a closing server from one that keeps the connection. If the close was already seen
    // above, the loop is skipped.
    result = socket.Receive(bytes, milliseconds(300));
  }
  answer.closed = result == LoopbackSocket::ReceiveResult::kClosed;
  answer.bytes = bytes;
  return answer;
}

// All four requests share one socket, so each of the first three also proves that the connection
// survived the answer before it.
TEST_F(HttpFrontendTest, KeepsAnHttp10ConnectionThatAsksForItInAnyLetterCase) {
  Start(FaultPlan{}, milliseconds(0));
  // The order client's request: HTTP/1.0 asking, in lower case, to keep the
  // connection; then the same in other letter cases, then without asking.
  LoopbackSocket socket = LoopbackSocket::Connect(static_cast<uint16_t>(port_), milliseconds(2000));
  for (const char* wish : {"keep-alive", "KEEP-ALIVE", "Keep-Alive"}) {
    SCOPED_TRACE(wish);
    WireAnswer answer = PostOnSocket(socket, std::string("Connection: ") + wish + "\r\n");
    EXPECT_NE(answer.header.find("\r\nConnection: keep-alive"), std::string::npos) << answer.header;
    EXPECT_EQ(answer.header.find("close"), std::string::npos) << answer.header;
    EXPECT_EQ(client_view::Value(answer.body, "resultcode"), "1") << answer.body;
    EXPECT_FALSE(answer.closed) << "the server ended the connection it offered to keep";
  }
  // This request has to come last: without a Connection header, HTTP/1.0 ends the connection after
  // the answer, and the socket is of no more use.
  WireAnswer last = PostOnSocket(socket, "");
  EXPECT_NE(last.header.find("\r\nConnection: close"), std::string::npos) << last.header;
  EXPECT_EQ(last.header.find("keep-alive"), std::string::npos) << last.header;
  EXPECT_EQ(client_view::Value(last.body, "resultcode"), "1") << last.body;
  EXPECT_TRUE(last.closed) << "the server kept the connection";

  // The journal numbers the connection of every request: one for all four.
  std::optional<std::string> journal = ReadWholeFile(journal_path_);
  ASSERT_TRUE(journal);
  std::vector<std::string> lines = SplitTextLines(*journal);
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) {
    // The comma after the number keeps 1 from also matching 10 or 11.
    EXPECT_NE(line.find("\"connection\":1,"), std::string::npos) << line;
  }
}

// Each round needs a new socket because the server ends the old one, which is why the journal
// shows connections 1 and 2.
TEST_F(HttpFrontendTest, EndsAnHttp10ConnectionThatAsksToCloseIt) {
  Start(FaultPlan{}, milliseconds(0));
  for (const char* wish : {"close", "Close"}) {
    SCOPED_TRACE(wish);
    LoopbackSocket socket =
        LoopbackSocket::Connect(static_cast<uint16_t>(port_), milliseconds(2000));
    WireAnswer answer = PostOnSocket(socket, std::string("Connection: ") + wish + "\r\n");
    EXPECT_NE(answer.header.find("\r\nConnection: close"), std::string::npos) << answer.header;
    EXPECT_EQ(client_view::Value(answer.body, "resultcode"), "1") << answer.body;
    EXPECT_TRUE(answer.closed) << "the server kept the connection";
  }
  std::optional<std::string> journal = ReadWholeFile(journal_path_);
  ASSERT_TRUE(journal);
  std::vector<std::string> lines = SplitTextLines(*journal);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"connection\":1,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"connection\":2,"), std::string::npos) << lines[1];
}

// The plan goes by the number of the request at its endpoint, so the posts below must stay in this
// order, one for each rule and one more after the last.
TEST_F(HttpFrontendTest, CarriesOutEachFaultOnTheWire) {
  FaultPlan plan;
  plan.Add(Endpoint::kOrderNumber, 1, FaultKind::kStatus500);
  plan.Add(Endpoint::kOrderNumber, 2, FaultKind::kGarbage);
  plan.Add(Endpoint::kOrderNumber, 3, FaultKind::kClose);
  plan.Add(Endpoint::kOrderNumber, 4, FaultKind::kStall);
  plan.Add(Endpoint::kOrderNumber, 5, FaultKind::kRefuse);
  Start(plan, milliseconds(300));
  auto post = [&] { return Client()->Post("/tolva/ordernumber", "username=dealer", kForm); };

  auto res = post();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);

  res = post();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, GarbageBody());

  res = post();
  // The client got no response at all, so there is no status to compare.
  EXPECT_FALSE(res) << "closed connection expected, got status " << res->status;

  steady_clock::time_point start = steady_clock::now();
  res = post();
  EXPECT_FALSE(res);
  // The stall is 300 ms; the lower bound of 250 leaves room for timing differences and still tells
  // a stall from an immediate close.
  EXPECT_GE(steady_clock::now() - start, milliseconds(250));  // held, then dropped

  res = post();
  ASSERT_TRUE(res);
  // A refusal is an ordinary protocol answer with a result code and a flag, not a broken
  // connection.
  EXPECT_EQ(client_view::Value(res->body, "resultcode"), "0");
  EXPECT_EQ(client_view::Value(res->body, "sourceflag"), std::to_string(kFlagRefused));

  res = post();  // the sixth request is answered normally
  ASSERT_TRUE(res);
  EXPECT_EQ(client_view::Value(res->body, "resultcode"), "1");
  // No order has been uploaded in this test, so the last order number is 0.
  EXPECT_EQ(client_view::Value(res->body, "systemordernumber"), "0");
}

TEST_F(HttpFrontendTest, StoreDropKeepsTheOrderButClosesWithoutAnAnswerByte) {
  FaultPlan plan;
  plan.Add(Endpoint::kUpload, 1, FaultKind::kStoreDrop);
  Start(plan, milliseconds(0));
  // As the order client asks: HTTP/1.0, the connection to be kept.
  LoopbackSocket socket = LoopbackSocket::Connect(static_cast<uint16_t>(port_), milliseconds(2000));
  // Keep-alive is asked for on purpose: otherwise the close could come from the HTTP/1.0 default
  // instead of the fault.
  WireAnswer dropped =
      PostOnSocket(socket, "Connection: keep-alive\r\n", "/tolva/upload", kUploadBody);
  EXPECT_EQ(dropped.bytes, "");
  EXPECT_TRUE(dropped.closed) << "the connection stayed open";

  // Yet the order is there, numbered and confirmed, as after a regular upload.
  ASSERT_NE(store_.FindOrder(1001), nullptr);
  EXPECT_EQ(store_.FindOrder(1001)->lines, (std::vector<std::string>{"ITEM 100 2", "A&B+C"}));
  auto res = Client()->Post("/tolva/ordernumber", "username=dealer", kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(client_view::Value(res->body, "systemordernumber"), "1001") << res->body;
  res = Client()->Post("/tolva/confirmation", "username=dealer&systemordernumber=1001", kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(client_view::Value(res->body, "resultcode"), "1") << res->body;
  EXPECT_FALSE(client_view::DocumentLines(res->body).empty()) << res->body;
  // Only the first upload is dropped.
  res = Client()->Post("/tolva/upload", kUploadBody, kForm);
  ASSERT_TRUE(res);
  // The number after 1001 shows that the dropped upload used up its own number and that this one
  // was stored as a new order.
  EXPECT_EQ(client_view::Value(res->body, "systemordernumber"), "1002") << res->body;

  std::optional<std::string> journal = ReadWholeFile(journal_path_);
  ASSERT_TRUE(journal);
  std::vector<std::string> lines = SplitTextLines(*journal);
  ASSERT_EQ(lines.size(), 4u);
  // The first entry holds the status and the body that were prepared, though the client received
  // neither.
  for (const char* part : {"\"endpoint\":\"upload\",\"count\":1,", "\"status\":200,",
                           "\"fault\":\"storedrop\"", "systemordernumber=1001"}) {
    EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0] << "\nlacks " << part;
  }
}

TEST_F(HttpFrontendTest, MaintenanceAnswersTheFirstPostsWithRetryAfterAndChangesNothing) {
  FaultPlan plan;
  plan.SetMaintenance({2, FaultKind::kUnavailable});
  // Posts turned away by maintenance do not count at their endpoint. Post 2 also goes to
  // ordernumber, but post 4 is the first counted there and post 5 the second, so this rule hits
  // post 5. If post 2 counted, post 4 would get the 429.
  plan.Add(Endpoint::kOrderNumber, 2, FaultKind::kTooMany);
  Start(plan, milliseconds(0));
  struct Step {
    const char* path;
    const char* body;
    int status;
    bool retry_after;
    const char* order_number;  // systemordernumber of the answer
  };
  const Step steps[] = {
      {"/tolva/upload", kUploadBody, 503, true, ""},
      {"/tolva/ordernumber", "username=dealer", 503, true, ""},
      {"/tolva/upload", kUploadBody, 200, false, "1001"},  // the first to reach the server
      {"/tolva/ordernumber", "username=dealer", 200, false, "1001"},
      {"/tolva/ordernumber", "username=dealer", 429, true, ""},
      {"/tolva/ordernumber", "username=dealer", 200, false, "1001"},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("post " + std::to_string(i + 1) + " to " + step.path);
    auto res = Client()->Post(step.path, step.body, kForm);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, step.status);
    // httplib returns an empty string for a header that is absent, so this also checks that
    // regular answers carry no Retry-After.
    EXPECT_EQ(res->get_header_value("Retry-After"), step.retry_after ? "1" : "");
    EXPECT_EQ(client_view::Value(res->body, "systemordernumber"), step.order_number) << res->body;
    // The order appears with the third post, index 2. Until then the store must be untouched,
    // although post 1 was an upload too.
    EXPECT_EQ(store_.FindOrder(1001) != nullptr, i >= 2);
  }
  EXPECT_EQ(store_.FindOrder(1002), nullptr);
}

// The stall lasts 60 seconds and the client would wait 30, so finishing in under 10 can only be
// the work of Stop.
TEST_F(HttpFrontendTest, StopCutsAStallShort) {
  FaultPlan plan;
  plan.Add(Endpoint::kPromotion, 1, FaultKind::kStall);
  Start(plan, milliseconds(60000));
  steady_clock::time_point start = steady_clock::now();
  std::thread client([&] { Client(30)->Post("/tolva/promotion", "username=dealer", kForm); });
  // The journal shows when the request has reached its stall.
  while (JournalSize() == 0 && steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(JournalSize(), 1u);
  // Stop is called again in TearDown, so it has to bear a second call.
  frontend_->Stop();
  client.join();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tolva::testserver
