/*
 * Drives a Dispatcher over a real order store and server in a scratch directory, then checks three
 * things against each other: the reply, the stored orders and the journal file. Most tests build a
 * FaultPlan first and hand it to the dispatcher, which takes its own copy, so rules must be added
 * before that. Replies are read through client_view, that is, by the client's rules. Order numbers
 * start at 1001 in a fresh store, which lets a test tell from a number how many uploads took
 * effect.
 */
#include "testserver/dispatcher.h"

#include <gtest/gtest.h>

#include <map>

#include "testserver/client_view.h"
#include "testserver/scratch_dir.h"
#include "testserver/text.h"

namespace tolva::testserver {
namespace {

using client_view::Value;

// The journal test searches whole entries for this password, so it must be a word that appears
// nowhere else in them.
const Fields kLogin = {{"username", "dealer"}, {"password", "secret"}};

// A complete order of one line. The line text is what tells stored orders apart, as the dealer
// order number is the same in each upload.
Fields UploadOf(const std::string& line) {
  Fields fields = kLogin;
  fields.push_back({"line1", line});
  fields.push_back({"dealerordernumber", "4711"});
  fields.push_back({"checksum1", "1"});
  // Computed from the same line, so the upload stays valid whatever text a test passes in.
  fields.push_back({"checksum2", ExpectedUploadChecksum2({line})});
  return fields;
}

class DispatcherTest : public testing::Test {
 protected:
  // The dispatcher keeps a bare pointer to the journal, so the journal is made first.
  void Start(const FaultPlan& plan) {
    journal_ = std::make_unique<Journal>(journal_path_);
    dispatcher_ =
        std::make_unique<Dispatcher>(server_, DefaultEndpointNames(), plan, journal_.get());
  }
  Reply Post(Endpoint endpoint, const Fields& fields) {
    return dispatcher_->Handle(endpoint, "POST", "/tolva/x", fields);
  }
  std::vector<std::string> JournalLines() const {
    return SplitTextLines(*ReadWholeFile(journal_path_));
  }

  // The order of these members matters: the path and the store are built from the directory, and
  // the server refers to the store. Destruction runs backwards, so the dispatcher goes before the
  // journal and the directory goes last.
  ScratchDir dir_;
  std::string journal_path_ = (dir_.path() / "journal.jsonl").string();
  OrderStore store_{dir_.path()};
  OrderServer server_{store_, LoginRule{}};
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DispatcherTest, EachFaultHitsOnlyItsRequest) {
  struct Rule {
    Endpoint endpoint;
    int n;
    FaultKind kind;
  };
  // No n here may exceed the 4 rounds of the loop below, or its fault would never be reached and
  // the test would still pass.
  const Rule rules[] = {
      {Endpoint::kUpload, 2, FaultKind::kStatus500},
      {Endpoint::kUpload, 3, FaultKind::kStoreDrop},
      {Endpoint::kUpload, 4, FaultKind::kRefuse},
      {Endpoint::kOrderNumber, 1, FaultKind::kGarbage},
      {Endpoint::kConfirmation, 3, FaultKind::kStall},
      {Endpoint::kPromotion, 2, FaultKind::kClose},
      {Endpoint::kConfirmPromotion, 3, FaultKind::kUnavailable},
      {Endpoint::kDeliveryNote, 1, FaultKind::kTooMany},
      {Endpoint::kConfirmDeliveryNote, 1, FaultKind::kClose},
  };
  FaultPlan plan;
  std::map<std::pair<Endpoint, int>, FaultKind> expected;
  for (const Rule& rule : rules) {
    ASSERT_TRUE(plan.Add(rule.endpoint, rule.n, rule.kind));
    expected[{rule.endpoint, rule.n}] = rule.kind;
  }
  // The second rule for upload 2 is turned down and the first stays, as the loop then expects
  // status 500 there and not garbage.
  EXPECT_FALSE(plan.Add(Endpoint::kUpload, 2, FaultKind::kGarbage));  // taken
  Start(plan);

  // Interleaved, so that each endpoint must count on its own.
  for (int n = 1; n <= 4; ++n) {
    for (Endpoint endpoint : kAllEndpoints) {
      Reply reply = Post(
          endpoint, endpoint == Endpoint::kUpload ? UploadOf("ITEM " + std::to_string(n)) : kLogin);
      SCOPED_TRACE(std::string(EndpointKey(endpoint)) + " #" + std::to_string(n));
      auto it = expected.find({endpoint, n});
      const bool busy = it != expected.end() && (it->second == FaultKind::kUnavailable ||
                                                 it->second == FaultKind::kTooMany);
      // Checked for every reply, so a wait time on any other fault or on a regular answer fails
      // too.
      EXPECT_EQ(reply.retry_after_seconds, busy ? 1 : 0);
      if (it == expected.end()) {
        EXPECT_FALSE(reply.fault.has_value());
        EXPECT_EQ(reply.status, 200);
        // Only the presence of a result code is checked, not its value: most of these posts carry
        // nothing but the login.
        EXPECT_FALSE(Value(reply.body, "resultcode").empty());
        continue;
      }
      ASSERT_EQ(reply.fault, it->second);
      switch (it->second) {
        case FaultKind::kStatus500:
          EXPECT_EQ(reply.status, 500);
          break;
        case FaultKind::kGarbage:
          EXPECT_EQ(reply.status, 200);
          EXPECT_EQ(reply.body, GarbageBody());
          break;
        case FaultKind::kRefuse:
          EXPECT_EQ(Value(reply.body, "resultcode"), "0");
          EXPECT_EQ(Value(reply.body, "sourceflag"), std::to_string(kFlagRefused));
          break;
        case FaultKind::kStall:
        case FaultKind::kClose:
          // The dispatcher only marks these two; holding or closing the connection is left to the
          // HTTP side.
          EXPECT_TRUE(reply.body.empty());
          break;
        case FaultKind::kStoreDrop:  // the regular answer, for the journal
          EXPECT_EQ(reply.status, 200);
          EXPECT_EQ(Value(reply.body, "systemordernumber"), "1002") << reply.body;
          break;
        case FaultKind::kUnavailable:
        case FaultKind::kTooMany:
          EXPECT_EQ(reply.status, it->second == FaultKind::kUnavailable ? 503 : 429);
          break;
      }
    }
  }
  // Uploads 2 and 4 had no effect; 1 and 3 (the stored and dropped one) became
  // 1001 and 1002.
  ASSERT_NE(store_.FindOrder(1002), nullptr);
  EXPECT_EQ(store_.FindOrder(1002)->lines, std::vector<std::string>{"ITEM 3"});
  // Would exist if the refused upload 4 had been stored.
  EXPECT_EQ(store_.FindOrder(1003), nullptr);
}

TEST_F(DispatcherTest, AGarbageAnswerIsNoResponseText) {
  // Split as the client does it. That splitter stops at a NUL, and the body has none, so all of it
  // is looked at.
  for (const std::string& line : client_view::Lines(GarbageBody())) {
    EXPECT_EQ(line.find('='), std::string::npos) << line;
  }
}

TEST_F(DispatcherTest, JournalsEveryRequestWithItsCountAndFault) {
  FaultPlan plan;
  plan.Add(Endpoint::kOrderNumber, 2, FaultKind::kStatus500);
  plan.Add(Endpoint::kUpload, 1, FaultKind::kStoreDrop);
  Start(plan);
  Post(Endpoint::kOrderNumber, kLogin);
  // Sent between the two posts on purpose: if it counted, the next post would be number 3 and miss
  // the fault set for number 2.
  dispatcher_->Handle(Endpoint::kOrderNumber, "GET", "/tolva/ordernumber", {});  // not counted
  Post(Endpoint::kOrderNumber, kLogin);
  dispatcher_->Unknown("POST", "/tolva/nothing", kLogin);
  Post(Endpoint::kUpload, UploadOf("A"));

  // The journal is still open here, so the test also relies on each entry having reached the file
  // by the time its request returns.
  std::vector<std::string> lines = JournalLines();
  // Must stop the test on a mismatch, since the line index also picks the row of expected.
  ASSERT_EQ(lines.size(), 5u);
  // Four fragments per row, each of which may stand anywhere in its line. A row with fewer would
  // be filled up with empty strings, which match everything.
  const std::string expected[][4] = {
      {"\"seq\":1,\"endpoint\":\"ordernumber\",\"count\":1", "\"status\":200", "\"fault\":null",
       "\"answer\":\"resultcode=1\\r\\n"},
      {"\"seq\":2,\"endpoint\":\"ordernumber\",\"count\":0", "\"method\":\"GET\"", "\"status\":405",
       "\"fault\":null"},
      {"\"seq\":3,\"endpoint\":\"ordernumber\",\"count\":2", "\"status\":500",
       "\"fault\":\"status500\"", "[\"password\",\"***\"]"},
      {"\"seq\":4,\"endpoint\":null,\"count\":0", "\"path\":\"/tolva/nothing\"", "\"status\":404",
       "\"fault\":null"},
      // Taken effect, though its answer is never sent.
      {"\"seq\":5,\"endpoint\":\"upload\",\"count\":1", "\"status\":200",
       "\"fault\":\"storedrop\"", "\"answer\":\"resultcode=1\\r\\n"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const std::string& part : expected[i]) {
      EXPECT_NE(lines[i].find(part), std::string::npos) << lines[i] << "\nlacks " << part;
    }
    EXPECT_EQ(lines[i].find("secret"), std::string::npos);
  }
  EXPECT_NE(lines[4].find("systemordernumber=1001"), std::string::npos) << lines[4];
  EXPECT_NE(store_.FindOrder(1001), nullptr);
}

TEST_F(DispatcherTest, MaintenanceAnswersTheFirstPostsBeforeTheyReachTheServer) {
  struct Case {
    FaultKind kind;
    int status;
    const char* fault;
  };
  const Case cases[] = {{FaultKind::kUnavailable, 503, "unavailable"},
                        {FaultKind::kTooMany, 429, "too-many"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case has its own directory, store and journal instead of the fixture's, so that order
    // numbers begin at 1001 and journal lines at 0 again.
    ScratchDir dir;
    const std::string journal_path = (dir.path() / "journal.jsonl").string();
    OrderStore store(dir.path());
    OrderServer server(store, LoginRule{});
    Journal journal(journal_path);
    FaultPlan plan;
    plan.SetMaintenance({3, c.kind});
    // Counted from the first request that reaches the server.
    plan.Add(Endpoint::kOrderNumber, 2, FaultKind::kStatus500);
    Dispatcher dispatcher(server, DefaultEndpointNames(), plan, &journal);
    auto post = [&](Endpoint endpoint, const Fields& fields) {
      return dispatcher.Handle(endpoint, "POST", "/tolva/x", fields);
    };

    // Three posts, whatever the endpoint; neither a GET nor a post to an
    // unknown path is one of them.
    std::vector<Reply> held;
    held.push_back(post(Endpoint::kUpload, UploadOf("A")));
    // Maintenance is still on, yet the GET gets 405: the method is checked before the quota.
    EXPECT_EQ(dispatcher.Handle(Endpoint::kOrderNumber, "GET", "/tolva/ordernumber", {}).status,
              405);
    EXPECT_EQ(dispatcher.Unknown("POST", "/tolva/nothing", kLogin).status, 404);
    held.push_back(post(Endpoint::kOrderNumber, kLogin));
    held.push_back(post(Endpoint::kConfirmReceipt, {{"systemordernumber", "1001"}}));
    for (const Reply& reply : held) {
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.retry_after_seconds, 1);
      EXPECT_EQ(reply.fault, c.kind);
      // Without a result code the client cannot take the answer for one of the order server's.
      EXPECT_TRUE(Value(reply.body, "resultcode").empty()) << reply.body;
    }
    // Upload A was held back, so 1001 is still free for B.
    EXPECT_EQ(store.FindOrder(1001), nullptr);

    // Then the server as usual: the upload is the first, numbered 1001.
    Reply upload = post(Endpoint::kUpload, UploadOf("B"));
    EXPECT_EQ(upload.status, 200);
    EXPECT_EQ(Value(upload.body, "systemordernumber"), "1001") << upload.body;
    Reply first = post(Endpoint::kOrderNumber, kLogin);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.retry_after_seconds, 0);
    EXPECT_EQ(Value(first.body, "systemordernumber"), "1001") << first.body;
    // The third post to this endpoint but the second counted: the held one had count 0 and the one
    // above count 1, so the fault for number 2 falls here.
    EXPECT_EQ(post(Endpoint::kOrderNumber, kLogin).status, 500);

    std::vector<std::string> lines = SplitTextLines(*ReadWholeFile(journal_path));
    // Three held posts, the GET, the unknown path, the upload and two order-number posts.
    ASSERT_EQ(lines.size(), 8u);
    const std::string held_status = "\"status\":" + std::to_string(c.status);
    const std::string held_fault = "\"fault\":\"" + std::string(c.fault) + "\"";
    // The held posts; entries 1 and 2 are the GET and the unknown path sent between them.
    for (size_t i : {0u, 3u, 4u}) {
      EXPECT_NE(lines[i].find("\"count\":0,"), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find(held_status), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find(held_fault), std::string::npos) << lines[i];
    }
    // The comma after the count keeps a count such as 10 from matching.
    EXPECT_NE(lines[5].find("\"endpoint\":\"upload\",\"count\":1,"), std::string::npos)
        << lines[5];
    EXPECT_NE(lines[5].find("\"fault\":null"), std::string::npos) << lines[5];
  }
}

TEST_F(DispatcherTest, UsesTheConfiguredEndpointNamesInTheJournal) {
  EndpointNames names = DefaultEndpointNames();
  names[Index(Endpoint::kUpload)] = "sendorder";
  journal_ = std::make_unique<Journal>(journal_path_);
  Dispatcher dispatcher(server_, names, FaultPlan{}, journal_.get());
  dispatcher.Handle(Endpoint::kUpload, "POST", "/tolva/sendorder", UploadOf("A"));
  // The new name is also in the path, so the search includes the endpoint key to prove that the
  // names table was used.
  EXPECT_NE(JournalLines().at(0).find("\"endpoint\":\"sendorder\""), std::string::npos);
}

}  // namespace
}  // namespace tolva::testserver
