#include "testserver/http_frontend.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "platform/loopback_socket.h"
#include "testserver/client_view.h"
#include "testserver/scratch_dir.h"
#include "testserver/text.h"

namespace tolva::testserver {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr const char* kUploadBody =
    "username=dealer&password=x&versionnumber=1.0&expertcode=E1&line1=ITEM%20100%202"
    "&line2=A%26B%2BC&dealerordernumber=4711&checksum1=2&checksum2=%20%20%20A%26B%2BC";

class HttpFrontendTest : public testing::Test {
 protected:
  void Start(const FaultPlan& plan, milliseconds stall) {
    journal_ = std::make_unique<Journal>(journal_path_);
    dispatcher_ =
        std::make_unique<Dispatcher>(server_, DefaultEndpointNames(), plan, journal_.get());
    std::map<std::string, Endpoint> paths;
    for (Endpoint endpoint : kAllEndpoints) {
      paths["/tolva/" + std::string(DefaultEndpointName(endpoint))] = endpoint;
    }
    frontend_ = std::make_unique<HttpFrontend>(*dispatcher_, paths, stall);
    port_ = frontend_->Bind(0);
    thread_ = std::thread([this] { run_ok_ = frontend_->Run(); });
  }
  void TearDown() override {
    if (!frontend_) return;
    frontend_->Stop();
    thread_.join();
    EXPECT_TRUE(run_ok_);
  }
  std::unique_ptr<httplib::Client> Client(int read_timeout_seconds = 5) const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_connection_timeout(2, 0);
    client->set_read_timeout(read_timeout_seconds, 0);
    return client;
  }
  size_t JournalSize() const {
    std::optional<std::string> text = ReadWholeFile(journal_path_);
    return text ? SplitTextLines(*text).size() : 0;
  }

  ScratchDir dir_;
  std::string journal_path_ = (dir_.path() / "journal.jsonl").string();
  OrderStore store_{dir_.path()};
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
  EXPECT_EQ(JournalSize(), 2u);
}

TEST_F(HttpFrontendTest, AnnouncesTheEndOfTheConnectionAfterAnHttp10Request) {
  Start(FaultPlan{}, milliseconds(0));
  // The order client's request: HTTP/1.0 asking, in lower case, to keep the
  // connection, which the server does not do.
  const std::string body = "username=dealer";
  LoopbackSocket socket = LoopbackSocket::Connect(static_cast<uint16_t>(port_), milliseconds(2000));
  ASSERT_TRUE(socket.SendAll("POST /tolva/ordernumber HTTP/1.0\r\nConnection: keep-alive\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                             milliseconds(2000)));
  std::string answer;
  LoopbackSocket::ReceiveResult result = LoopbackSocket::ReceiveResult::kData;
  steady_clock::time_point deadline = steady_clock::now() + std::chrono::seconds(5);
  while (result != LoopbackSocket::ReceiveResult::kClosed &&
         result != LoopbackSocket::ReceiveResult::kFailed && steady_clock::now() < deadline) {
    result = socket.Receive(answer, milliseconds(100));
  }
  EXPECT_EQ(result, LoopbackSocket::ReceiveResult::kClosed) << "the server kept the connection";
  std::string header = answer.substr(0, answer.find("\r\n\r\n"));
  EXPECT_NE(header.find("\r\nConnection: close"), std::string::npos) << header;
  EXPECT_EQ(client_view::Value(answer.substr(header.size()), "resultcode"), "1") << answer;
}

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
  EXPECT_FALSE(res) << "closed connection expected, got status " << res->status;

  steady_clock::time_point start = steady_clock::now();
  res = post();
  EXPECT_FALSE(res);
  EXPECT_GE(steady_clock::now() - start, milliseconds(250));  // held, then dropped

  res = post();
  ASSERT_TRUE(res);
  EXPECT_EQ(client_view::Value(res->body, "resultcode"), "0");
  EXPECT_EQ(client_view::Value(res->body, "sourceflag"), std::to_string(kFlagRefused));

  res = post();  // the sixth request is answered normally
  ASSERT_TRUE(res);
  EXPECT_EQ(client_view::Value(res->body, "resultcode"), "1");
  EXPECT_EQ(client_view::Value(res->body, "systemordernumber"), "0");
}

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
  frontend_->Stop();
  client.join();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tolva::testserver
