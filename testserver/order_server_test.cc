/*
 * Runs an OrderServer on an OrderStore in a scratch directory, posts field lists straight to
 * Handle and reads the answers through the client_view helpers, as the client would. Most tests
 * use a fixture whose server checks no login; the login and restart tests build their own servers.
 * Uploads, promotions and delivery notes are followed from first offer to confirmed receipt, and
 * after a refusal the tests look at the store or ask again to see that nothing changed. Order
 * numbers written as literals rely on a fresh store numbering from 1001.
 */
#include "testserver/order_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testserver/client_view.h"
#include "testserver/scratch_dir.h"

namespace tolva::testserver {
namespace {

using client_view::Value;

// The fields that each request starts with. The order server reads just the user and the password
// of these; the other two must not disturb it.
Fields Login(const std::string& user = "dealer", const std::string& password = "secret") {
  return {
      {"username", user}, {"password", password}, {"versionnumber", "1.0"}, {"expertcode", "EC1"}};
}

// Appends and keeps the order, which matters for uploads because line fields are checked in the
// sequence they arrive. The first argument is a copy, so shared lists such as tails stay
// unchanged.
Fields With(Fields fields, const Fields& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

// The fields the client sends for an order file with these (non-empty) lines.
Fields UploadFields(const std::vector<std::string>& lines, const std::string& dealer,
                    const std::string& checksum1, const std::string& checksum2) {
  // The check values are passed in, not computed, so that a test can send wrong ones. The fields
  // come in the order lines, dealer number, check values.
  Fields fields = Login();
  for (size_t i = 0; i < lines.size(); ++i) {
    fields.push_back({"line" + std::to_string(i + 1), lines[i]});
  }
  fields.push_back({"dealerordernumber", dealer});
  fields.push_back({"checksum1", checksum1});
  fields.push_back({"checksum2", checksum2});
  return fields;
}

// Gives each test its own directory, store and server, so order numbers and receipts do not carry
// over from one test to the next.
class OrderServerTest : public testing::Test {
 protected:
  std::string Post(Endpoint endpoint, const Fields& fields) {
    return server_.Handle(endpoint, fields);
  }
  // Sends correct check values, computed by the same function that the server uses. It suits tests
  // about what happens after an upload; the check rule itself is tested with literal values.
  std::string Upload(const std::vector<std::string>& lines, const std::string& dealer = "4711") {
    return Post(Endpoint::kUpload, UploadFields(lines, dealer, std::to_string(lines.size()),
                                                ExpectedUploadChecksum2(lines)));
  }
  // For the two requests that name an order, confirmation and its receipt.
  std::string Number(Endpoint endpoint, const std::string& number) {
    return Post(endpoint, With(Login(), {{"systemordernumber", number}}));
  }
  // Checks the flag as well as the result code, so that a request refused for another reason than
  // the intended one does not pass. The answer text is printed when a check fails.
  static void ExpectFailure(const std::string& answer, int flag) {
    EXPECT_EQ(Value(answer, "resultcode"), "0") << answer;
    EXPECT_EQ(Value(answer, "sourceflag"), std::to_string(flag)) << answer;
    EXPECT_FALSE(Value(answer, "resultmessage").empty()) << answer;
  }
  static void ExpectSuccess(const std::string& answer) {
    EXPECT_EQ(Value(answer, "resultcode"), "1") << answer;
    // Read by the receipt confirmation on success too.
    EXPECT_EQ(Value(answer, "sourceflag"), "0") << answer;
  }

  // The order of these three matters: the store is built on the directory and the server on the
  // store, and they are destroyed in reverse.
  ScratchDir dir_;
  OrderStore store_{dir_.path()};
  OrderServer server_{store_, LoginRule{}};
};

TEST_F(OrderServerTest, ChecksTheUploadCheckValues) {
  struct Case {
    std::vector<std::string> lines;
    std::string checksum1;
    std::string checksum2;
    bool accepted;
  };
  const std::vector<std::string> order = {"ITEM 100 2", "ITEM 200 1", "TOTAL 3"};
  // The accepted cases trace the rule: the last line that is not blank is trimmed, cut to its last
  // 8 characters and padded on the left, so "END" becomes five blanks and "END". In the refused
  // cases one check value is off, often by a single blank, as in " 3"; the last case matches its
  // values but has no lines.
  const Case cases[] = {
      {order, "3", " TOTAL 3", true},
      {{"ITEM", "SUM 0000012345"}, "2", "00012345", true},     // the last 8 of a longer trailer
      {{"ITEM", "  SUM 12345678   "}, "2", "12345678", true},  // trimmed first
      {{"ITEM", "END", "   "}, "3", "     END", true},         // a blank last line is passed over
      {{"ITEM", "END\t"}, "2", "     END", true},
      {{"  ", " "}, "2", "", true},  // only blanks: empty check text
      {order, "2", " TOTAL 3", false},
      {order, "4", " TOTAL 3", false},
      {order, " 3", " TOTAL 3", false},
      {order, "3 ", " TOTAL 3", false},
      {order, "", " TOTAL 3", false},
      {order, "three", " TOTAL 3", false},
      {order, "3", "TOTAL 3", false},  // not right-aligned
      {order, "3", " TOTAL 3 ", false},
      {order, "3", "", false},
      {{"ITEM", "SUM 0000012345"}, "2", "0000012345", false},
      {{}, "0", "", false},  // no lines at all
  };
  // Moves on only after an accepted upload. Were a refused upload to use up a number, the next
  // accepted one would not match.
  int32_t expected_number = OrderStore::kFirstOrderNumber;
  for (const Case& c : cases) {
    std::string answer =
        Post(Endpoint::kUpload, UploadFields(c.lines, "4711", c.checksum1, c.checksum2));
    SCOPED_TRACE(answer);
    if (c.accepted) {
      ExpectSuccess(answer);
      EXPECT_EQ(Value(answer, "systemordernumber"), std::to_string(expected_number));
      ASSERT_NE(store_.FindOrder(expected_number), nullptr);
      // The lines are stored as sent, with the blanks that the checksum2 rule trims.
      EXPECT_EQ(store_.FindOrder(expected_number)->lines, c.lines);
      ++expected_number;
    } else {
      ExpectFailure(answer, kFlagRefused);
      EXPECT_EQ(store_.FindOrder(expected_number), nullptr);  // nothing stored
    }
  }
}

TEST_F(OrderServerTest, RefusesLineFieldsThatAreNotNumberedInOrder) {
  // These values are right for the lines A and B: the count is 2, and B is padded to 8 characters.
  // The numbering of the line fields is thus the only ground for refusal.
  const Fields tails = {
      {"dealerordernumber", "4711"}, {"checksum1", "2"}, {"checksum2", "       B"}};
  // In turn a gap, a swapped pair, a number with a leading zero and a count that starts at 0.
  const Fields cases[] = {
      {{"line1", "A"}, {"line3", "B"}},
      {{"line2", "A"}, {"line1", "B"}},
      {{"line1", "A"}, {"line02", "B"}},
      {{"line0", "A"}, {"line1", "B"}},
  };
  for (const Fields& lines : cases) {
    ExpectFailure(Post(Endpoint::kUpload, With(With(Login(), lines), tails)), kFlagRefused);
  }
  // Line, count and check text agree here, so the missing dealer number alone must cause the
  // refusal.
  ExpectFailure(
      Post(Endpoint::kUpload,
           With(Login(), {{"line1", "A"}, {"checksum1", "1"}, {"checksum2", "       A"}})),
      kFlagRefused);  // no dealerordernumber
  // No confirmation waiting means that none of the refused uploads was stored.
  EXPECT_FALSE(store_.NextUnreceivedConfirmation());
  // A field that merely begins with "line" is no line field.
  ExpectSuccess(
      Post(Endpoint::kUpload,
           With(With(Login(), {{"line1", "A"}, {"linear", "x"}, {"line2", "B"}}), tails)));
}

TEST_F(OrderServerTest, NumbersOrdersAndOffersConfirmationsUntilReceived) {
  // The numbers come from the server and the dealer's own number need not be unique: 4711 is used
  // twice and gets 1001 and 1003.
  EXPECT_EQ(Value(Upload({"A 1"}, "4711"), "systemordernumber"), "1001");
  EXPECT_EQ(Value(Upload({"B 1"}, "4712"), "systemordernumber"), "1002");
  EXPECT_EQ(Value(Upload({"C 1"}, "4711"), "systemordernumber"),
            "1003");  // same dealer number again

  auto offered = [&] {
    std::string answer = Post(Endpoint::kOrderNumber, Login());
    ExpectSuccess(answer);
    return Value(answer, "systemordernumber");
  };
  EXPECT_EQ(offered(), "1001");
  EXPECT_EQ(offered(), "1001");                              // asking again changes nothing
  // Confirming 1002 first must leave 1001 on offer. Once 1001 is confirmed too, the next offer
  // skips 1002 and goes to 1003.
  ExpectSuccess(Number(Endpoint::kConfirmReceipt, "1002"));  // out of turn
  EXPECT_EQ(offered(), "1001");
  ExpectSuccess(Number(Endpoint::kConfirmReceipt, "1001"));
  EXPECT_EQ(offered(), "1003");
  ExpectSuccess(Number(Endpoint::kConfirmReceipt, "1003"));
  ExpectSuccess(Number(Endpoint::kConfirmReceipt, "1003"));  // a repeated receipt is fine
  EXPECT_EQ(offered(), "0");
}

TEST_F(OrderServerTest, ServesConfirmationsThatPassTheClientsTest) {
  // The second line ends in two blanks on purpose: they must survive the way into the
  // confirmation, where the line appears with its number in front as "2 ITEM 200 1  ".
  const std::vector<std::string> order = {"ITEM 100 2", "ITEM 200 1  ", "TOTAL 3"};
  ASSERT_EQ(Value(Upload(order, "4711"), "systemordernumber"), "1001");
  std::string answer = Number(Endpoint::kConfirmation, "1001");
  ExpectSuccess(answer);
  EXPECT_EQ(Value(answer, "systemordernumber"), "1001");
  std::vector<std::string> lines = client_view::DocumentLines(answer);
  EXPECT_EQ(lines, store_.FindOrder(1001)->confirmation.lines);
  // Applies the client's own acceptance test to the served lines and check text, so a change to
  // the confirmation layout that the client would reject fails here.
  EXPECT_TRUE(client_view::ConfirmationPasses(lines, Value(answer, "checksum2")));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEALER ORDER NUMBER 4711"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "2 ITEM 200 1  "), lines.end());
  // Still served after its receipt, e.g. for a client that lost the file.
  ExpectSuccess(Number(Endpoint::kConfirmReceipt, "1001"));
  ExpectSuccess(Number(Endpoint::kConfirmation, "1001"));
}

TEST_F(OrderServerTest, RefusesUnknownOrMalformedOrderNumbers) {
  Upload({"A 1"});
  struct Case {
    Fields fields;
    int flag;
  };
  // 1002 and 0 are proper numbers without an order, so they are unknown. Text, an empty value and
  // a missing field are refused before any lookup.
  const Case cases[] = {
      {{{"systemordernumber", "1002"}}, kFlagUnknown},
      {{{"systemordernumber", "0"}}, kFlagUnknown},
      {{{"systemordernumber", "abc"}}, kFlagRefused},
      {{{"systemordernumber", ""}}, kFlagRefused},
      {{}, kFlagRefused},
  };
  for (const Case& c : cases) {
    for (Endpoint endpoint : {Endpoint::kConfirmation, Endpoint::kConfirmReceipt}) {
      ExpectFailure(Post(endpoint, With(Login(), c.fields)), c.flag);
    }
  }
  // The failed receipts must not have marked the one order that exists.
  EXPECT_EQ(store_.NextUnreceivedConfirmation(), 1001);
}

TEST(OrderServerLoginTest, ChecksUserAndPassword) {
  struct Case {
    LoginRule rule;
    std::string user;
    std::string password;
    bool accepted;
  };
  // A rule without values accepts anyone, and comparison is case-sensitive. With only the user
  // set, any password will do; a password set to "" accepts just an empty one. The last case
  // leaves both unset and still refuses, through refuse_all.
  const Case cases[] = {
      {{}, "anyone", "anything", true},
      {{"dealer", "secret"}, "dealer", "secret", true},
      {{"dealer", "secret"}, "dealer", "Secret", false},
      {{"dealer", "secret"}, "Dealer", "secret", false},
      {{"dealer", "secret"}, "dealer", "", false},
      {{"dealer", std::nullopt}, "dealer", "whatever", true},
      {{std::nullopt, ""}, "x", "", true},
      {{std::nullopt, ""}, "x", "y", false},
      {{std::nullopt, std::nullopt, true}, "dealer", "secret", false},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case makes 1001 the number of its first accepted order, which the
    // check at the end of the loop relies on.
    ScratchDir dir;
    OrderStore store(dir.path());
    OrderServer server(store, c.rule);
    for (Endpoint endpoint : kAllEndpoints) {
      std::string answer = server.Handle(endpoint, Login(c.user, c.password));
      SCOPED_TRACE(std::string(EndpointKey(endpoint)) + ": " + answer);
      if (c.accepted) {
        // An accepted login can still end in a failure, as these requests carry nothing but the
        // login fields: an upload is refused for want of a dealer number. The test therefore only
        // rules out the login flag.
        EXPECT_NE(Value(answer, "sourceflag"), std::to_string(kFlagLogin));
      } else {
        EXPECT_EQ(Value(answer, "resultcode"), "0");
        EXPECT_EQ(Value(answer, "sourceflag"), std::to_string(kFlagLogin));
        EXPECT_FALSE(Value(answer, "resultmessage").empty());
      }
    }
    // A refused login leaves the order where it was.
    std::vector<std::string> lines = {"A 1"};
    // This upload is valid in all but perhaps its login, so whether order 1001 exists afterwards
    // depends on the login alone.
    server.Handle(Endpoint::kUpload,
                  With(Login(c.user, c.password), {{"line1", "A 1"},
                                                   {"dealerordernumber", "1"},
                                                   {"checksum1", "1"},
                                                   {"checksum2", ExpectedUploadChecksum2(lines)}}));
    EXPECT_EQ(store.FindOrder(1001) != nullptr, c.accepted);
  }
}

TEST_F(OrderServerTest, AFailedOrderNumberRequestStillCarriesANumber) {
  // Without a number the client reads the refusal as unreadable.
  OrderServer strict(store_, LoginRule{"dealer", "secret"});
  std::string answer = strict.Handle(Endpoint::kOrderNumber, Login("dealer", "wrong"));
  EXPECT_EQ(Value(answer, "systemordernumber"), "0");
  EXPECT_EQ(Value(server_.Refuse(Endpoint::kOrderNumber), "systemordernumber"), "0");
}

TEST_F(OrderServerTest, RefusalOfASwitchHasNoEffect) {
  // Goes through every endpoint, since a refusal must have the same form for each of them.
  for (Endpoint endpoint : kAllEndpoints) ExpectFailure(server_.Refuse(endpoint), kFlagRefused);
  EXPECT_FALSE(store_.NextUnreceivedConfirmation());
}

TEST_F(OrderServerTest, OffersPromotionsFromFilesUntilConfirmed) {
  // Promotion 7 is to be offered before 0042. By text "0042" would sort first, so this fails if
  // the scan goes by file name. This file ends its lines with CR LF and the next one with LF;
  // neither may show up in the served lines.
  dir_.Write("promotions/7.txt",
             "SPRING OFFER\r\nITEM 100 AT 9.99\r\nVALID UNTIL 2008-04-30 CHECK 1\r\n");
  // The second newline ends an empty line, so the document has two lines, not one and not three.
  dir_.Write("promotions/0042.txt", "SHORT\n\n");
  auto request = [&] { return Post(Endpoint::kPromotion, Login()); };
  auto confirm = [&](const std::string& id) {
    return Post(Endpoint::kConfirmPromotion, With(Login(), {{"promotionid", id}}));
  };

  std::string first = request();
  ExpectSuccess(first);
  EXPECT_EQ(Value(first, "promotionid"), "7");
  std::vector<std::string> expected = {"SPRING OFFER", "ITEM 100 AT 9.99",
                                       "VALID UNTIL 2008-04-30 CHECK 1"};
  EXPECT_EQ(client_view::DocumentLines(first), expected);
  // The last 15 characters of the last line. Unlike the upload's check text this is not padded to
  // a fixed width: the document that ends in an empty line gives plain "SHORT" below.
  EXPECT_EQ(Value(first, "checksum2"), "8-04-30 CHECK 1");
  EXPECT_TRUE(client_view::DocumentPasses(expected, Value(first, "checksum2")));
  EXPECT_EQ(Value(request(), "promotionid"), "7");  // offered until confirmed
  ExpectSuccess(confirm("7"));

  std::string second = request();
  EXPECT_EQ(Value(second, "promotionid"), "0042");  // the id text of the file name
  EXPECT_EQ(client_view::DocumentLines(second), (std::vector<std::string>{"SHORT", ""}));
  EXPECT_EQ(Value(second, "checksum2"), "SHORT");
  ExpectFailure(confirm("42"), kFlagUnknown);  // the client sends the text it got
  ExpectFailure(Post(Endpoint::kConfirmPromotion, Login()), kFlagRefused);
  // Neither failed confirmation may take the promotion off the offer.
  EXPECT_EQ(Value(request(), "promotionid"), "0042");
  ExpectSuccess(confirm("0042"));

  std::string none = request();
  ExpectSuccess(none);
  EXPECT_EQ(Value(none, "promotionid"), "0");
  EXPECT_EQ(Value(none, "checksum1"), "0");

  dir_.Write("promotions/8.txt", "LATE ARRIVAL\n");  // files may be added while it runs
  EXPECT_EQ(Value(request(), "promotionid"), "8");
}

TEST_F(OrderServerTest, OffersDeliveryNotesFromFilesUntilConfirmed) {
  // The file name carries id and date, joined by an underscore. The id is served as written, with
  // its leading zero.
  dir_.Write("deliverynotes/0815_20080315.txt",
             "DELIVERY NOTE 815\nITEM 100 2\nPARCELS 0000000000000002\n");
  dir_.Write("deliverynotes/900_20080316.txt", "DELIVERY NOTE 900\n");
  auto request = [&] { return Post(Endpoint::kDeliveryNote, Login()); };
  auto confirm = [&](const std::string& id, const std::string& date) {
    return Post(Endpoint::kConfirmDeliveryNote,
                With(Login(), {{"noteid", id}, {"notedate", date}}));
  };

  std::string first = request();
  ExpectSuccess(first);
  EXPECT_EQ(Value(first, "noteid"), "0815");
  EXPECT_EQ(Value(first, "notedate"), "20080315");
  std::vector<std::string> lines = client_view::DocumentLines(first);
  EXPECT_EQ(lines.size(), 3u);
  // The line ends in 16 digits and the check text keeps the last 15 characters, so one zero is
  // dropped.
  EXPECT_EQ(Value(first, "checksum2"), "000000000000002");
  EXPECT_TRUE(client_view::DocumentPasses(lines, Value(first, "checksum2")));

  // The id 815 does match the file here, so the date must be the cause: first written in another
  // form, then the date of the other note.
  ExpectFailure(confirm("815", "2008-03-15"), kFlagUnknown);
  ExpectFailure(confirm("815", "20080316"), kFlagUnknown);
  ExpectFailure(confirm("x", "20080315"), kFlagRefused);
  ExpectFailure(Post(Endpoint::kConfirmDeliveryNote, With(Login(), {{"noteid", "815"}})),
                kFlagRefused);
  // After four failed confirmations the first note must still be the one on offer.
  EXPECT_EQ(Value(request(), "noteid"), "0815");
  ExpectSuccess(confirm("815", "20080315"));  // the client sends the id as a number

  EXPECT_EQ(Value(request(), "noteid"), "900");
  ExpectSuccess(confirm("900", "20080316"));
  std::string none = request();
  ExpectSuccess(none);
  EXPECT_EQ(Value(none, "noteid"), "0");
  EXPECT_EQ(Value(none, "notedate"), "0");
  EXPECT_EQ(Value(none, "checksum1"), "0");
}

TEST_F(OrderServerTest, AnswersAreLinesJoinedByCrLf) {
  std::string answer = Upload({"A 1"});
  // Compares the first LF with the one in the first CR LF, so a bare LF before it would fail. An
  // answer of a single line would fail as well, since npos + 1 is 0.
  EXPECT_EQ(answer.find('\n'), answer.find("\r\n") + 1);
  EXPECT_NE(answer.substr(answer.size() - 2), "\r\n");
  for (const std::string& line : client_view::Lines(answer))
    EXPECT_NE(line.find('='), std::string::npos);
  // rfind from position 0 can match only at the start, so this checks that the answer begins with
  // resultcode.
  EXPECT_EQ(answer.rfind("resultcode=1\r\n", 0), 0u);
}

// The first store and server live in an inner scope and are destroyed before the second pair is
// made on the same directory. What the second pair knows can therefore only come from files.
TEST(OrderServerRestartTest, ARestartedServerKnowsWhatWasUploadedAndReceived) {
  ScratchDir dir;
  dir.Write("promotions/1.txt", "P1\n");
  dir.Write("promotions/2.txt", "P2\n");
  dir.Write("deliverynotes/5_20080101.txt", "N5\n");
  // Declared outside the scope so that the text served before the restart can be compared with the
  // one served after it.
  std::string confirmation;
  {
    OrderStore store(dir.path());
    OrderServer server(store, LoginRule{});
    for (const char* line : {"ORDER ONE", "ORDER TWO"}) {
      std::vector<std::string> lines = {line};
      server.Handle(Endpoint::kUpload,
                    With(Login(), {{"line1", line},
                                   {"dealerordernumber", "9"},
                                   {"checksum1", "1"},
                                   {"checksum2", ExpectedUploadChecksum2(lines)}}));
    }
    confirmation =
        server.Handle(Endpoint::kConfirmation, With(Login(), {{"systemordernumber", "1002"}}));
    // One item of each kind is confirmed. That leaves order 1002 and promotion 2 waiting and no
    // delivery note, which is what the restarted server must offer.
    server.Handle(Endpoint::kConfirmReceipt, With(Login(), {{"systemordernumber", "1001"}}));
    server.Handle(Endpoint::kConfirmPromotion, With(Login(), {{"promotionid", "1"}}));
    server.Handle(Endpoint::kConfirmDeliveryNote,
                  With(Login(), {{"noteid", "5"}, {"notedate", "20080101"}}));
  }
  OrderStore store(dir.path());
  OrderServer server(store, LoginRule{});
  EXPECT_EQ(Value(server.Handle(Endpoint::kOrderNumber, Login()), "systemordernumber"), "1002");
  // The whole answer must be identical, so a confirmation may not contain anything that changes
  // from one run to the next.
  EXPECT_EQ(server.Handle(Endpoint::kConfirmation, With(Login(), {{"systemordernumber", "1002"}})),
            confirmation);
  EXPECT_EQ(Value(server.Handle(Endpoint::kPromotion, Login()), "promotionid"), "2");
  EXPECT_EQ(Value(server.Handle(Endpoint::kDeliveryNote, Login()), "noteid"), "0");
  std::vector<std::string> lines = {"ORDER THREE"};
  std::string third = server.Handle(Endpoint::kUpload,
                                    With(Login(), {{"line1", "ORDER THREE"},
                                                   {"dealerordernumber", "9"},
                                                   {"checksum1", "1"},
                                                   {"checksum2", ExpectedUploadChecksum2(lines)}}));
  // Numbering goes on after the two earlier orders. Starting again at 1001 would give a new order
  // the number of a stored one.
  EXPECT_EQ(Value(third, "systemordernumber"), "1003");
}

}  // namespace
}  // namespace tolva::testserver
