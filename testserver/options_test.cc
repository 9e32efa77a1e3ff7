/*
 * Parses argument vectors with ParseOptions and checks the ServerOptions that come back, or the
 * OptionError that a bad command line must throw. The endpoint paths, the journal path and the
 * usage text are checked as well, the first two as computed from parsed options. Base supplies the
 * port and the data directory, which a command line needs unless it asks for help, so most cases
 * spell out just the option they are about. The tests share no state and can run in any order.
 */
#include "testserver/options.h"

#include <gtest/gtest.h>

namespace tolva::testserver {
namespace {

using Args = std::vector<std::string>;

// The extra arguments go after the required ones, so a case may end with an option that lacks its
// value, such as a last "--unavailable", and nothing follows that could be taken for it.
Args Base(Args more = {}) {
  Args args = {"--port", "0", "--data", "/srv/tolva"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(ParseOptionsTest, HasTheDefaultsOfTheSampleSettings) {
  ServerOptions options = ParseOptions(Base());
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.data_dir, "/srv/tolva");
  EXPECT_EQ(options.servlet_path, "tolva");
  // User and password are optionals and must be unset here, not empty: a password set to "" is
  // still checked at login, an unset one is not.
  EXPECT_FALSE(options.user);
  EXPECT_FALSE(options.password);
  EXPECT_FALSE(options.refuse_login);
  EXPECT_TRUE(options.faults.empty());
  EXPECT_EQ(options.maintenance.posts, 0);
  EXPECT_EQ(options.stall_seconds, 10);
  EXPECT_EQ(options.max_seconds, 0);
  EXPECT_EQ(options.tls_cert, "");  // plain HTTP
  EXPECT_EQ(options.tls_key, "");
  EXPECT_EQ(JournalPath(options), "/srv/tolva/journal.jsonl");
  const std::pair<Endpoint, const char*> paths[] = {
      {Endpoint::kUpload, "/tolva/upload"},
      {Endpoint::kOrderNumber, "/tolva/ordernumber"},
      {Endpoint::kConfirmation, "/tolva/confirmation"},
      {Endpoint::kConfirmReceipt, "/tolva/confirmreceipt"},
      {Endpoint::kPromotion, "/tolva/promotion"},
      {Endpoint::kConfirmPromotion, "/tolva/confirmpromotion"},
      {Endpoint::kDeliveryNote, "/tolva/deliverynote"},
      {Endpoint::kConfirmDeliveryNote, "/tolva/confirmdeliverynote"},
  };
  // Each path is built from the default names, so renaming a default endpoint or the default
  // servlet path breaks this loop.
  for (const auto& [endpoint, path] : paths) EXPECT_EQ(EndpointPath(options, endpoint), path);
}

TEST(ParseOptionsTest, TakesEveryOption) {
  // Mixes both spellings, "--port=8080" and "--data d", and gives empty values both ways: "" as
  // its own argument for the servlet path, and nothing after '=' for the password.
  ServerOptions options = ParseOptions(
      {"--port=8080", "--data", "d", "--servlet-path", "", "--user", "dealer",
       "--password=", "--journal", "j.jsonl", "--refuse-login", "--servlet-up", "sendorder",
       "--servlet-dn-conf=dnok", "--stall-seconds", "0.25", "--max-seconds", "30",
       "--tls-cert", "server.pem", "--tls-key=server.key", "--unavailable", "3"});
  EXPECT_EQ(options.port, 8080);
  EXPECT_EQ(options.user, "dealer");
  // An empty value after '=' counts as given: the optional holds "" here, while the defaults test
  // finds it unset.
  EXPECT_EQ(options.password, "");
  EXPECT_EQ(JournalPath(options), "j.jsonl");
  EXPECT_TRUE(options.refuse_login);
  // 0.25 has an exact binary form, so comparing the double for equality is sound.
  EXPECT_EQ(options.stall_seconds, 0.25);
  EXPECT_EQ(options.max_seconds, 30);
  EXPECT_EQ(options.tls_cert, "server.pem");
  EXPECT_EQ(options.tls_key, "server.key");
  // Both maintenance switches fill the same member and differ in the kind they store, and giving
  // both is an error. The second one therefore needs a parse of its own.
  EXPECT_EQ(options.maintenance, (Maintenance{3, FaultKind::kUnavailable}));
  EXPECT_EQ(ParseOptions(Base({"--too-many=2"})).maintenance,
            (Maintenance{2, FaultKind::kTooMany}));
  EXPECT_EQ(EndpointPath(options, Endpoint::kUpload), "//sendorder");  // empty servlet path
  EXPECT_EQ(EndpointPath(options, Endpoint::kConfirmDeliveryNote), "//dnok");
  // An endpoint that was not renamed keeps its default name beside the renamed ones.
  EXPECT_EQ(EndpointPath(options, Endpoint::kOrderNumber), "//ordernumber");
}

TEST(ParseOptionsTest, ResolvesFaultSwitchesByNameOrKey) {
  // The endpoint part of a fault may be the name in use, such as sendorder after the renaming, or
  // a key that renaming leaves alone, such as ServletReq for the order number endpoint.
  ServerOptions options = ParseOptions(
      Base({"--fault", "sendorder:2:status500", "--refuse-upload", "3",
            "--fault=ServletReq:1:garbage", "--fault", "servletdnconf:4:close", "--fault",
            "promotion:1:stall", "--refuse-upload", "1", "--fault", "confirmreceipt:1:refuse",
            "--fault", "sendorder:4:storedrop", "--fault", "ServletRet:2:unavailable", "--fault",
            "deliverynote:1:too-many",
            // given after the fault that names it: the names count once all are read
            "--servlet-up", "sendorder"}));
  // The comparison is sensitive to order. The --refuse-upload rules come first, 3 before 1 as
  // given, although they stand between --fault switches; the --fault rules follow in the order of
  // the command line.
  std::vector<FaultRule> expected = {
      {Endpoint::kUpload, 3, FaultKind::kRefuse},
      {Endpoint::kUpload, 1, FaultKind::kRefuse},
      {Endpoint::kUpload, 2, FaultKind::kStatus500},
      {Endpoint::kOrderNumber, 1, FaultKind::kGarbage},
      {Endpoint::kConfirmDeliveryNote, 4, FaultKind::kClose},
      {Endpoint::kPromotion, 1, FaultKind::kStall},
      {Endpoint::kConfirmReceipt, 1, FaultKind::kRefuse},
      {Endpoint::kUpload, 4, FaultKind::kStoreDrop},
      {Endpoint::kConfirmation, 2, FaultKind::kUnavailable},
      {Endpoint::kDeliveryNote, 1, FaultKind::kTooMany},
  };
  EXPECT_EQ(options.faults, expected);
}

TEST(ParseOptionsTest, RejectsBadCommandLines) {
  // The first seven cases are about the port and the data directory and so write them out. The
  // others start from Base, so the added arguments must be what causes the error. 65536 is one
  // more than the highest TCP port.
  const Args cases[] = {
      {"--data", "d"},  // no port
      {"--port", "0"},  // no data directory
      {"--port", "65536", "--data", "d"},
      {"--port", "-1", "--data", "d"},
      {"--port", "80x", "--data", "d"},
      {"--port", "0", "--data"},  // value missing
      {"--port", "0", "--data", ""},
      Base({"--verbose"}),
      Base({"extra"}),
      Base({"--refuse-login=yes"}),
      Base({"--refuse-upload", "0"}),
      Base({"--refuse-upload", "two"}),
      Base({"--fault", "upload:1"}),
      Base({"--fault", "upload:0:close"}),
      Base({"--fault", "upload:x:close"}),
      Base({"--fault", "upload:1:explode"}),
      Base({"--fault", "upload:1:StoreDrop"}),
      Base({"--fault", "nowhere:1:close"}),
      Base({"--fault", "upload:1:close", "--servlet-up", "sendorder"}),  // upload is no name now
      Base({"--fault", "upload:2:close", "--refuse-upload", "2"}),       // one request, two faults
      Base({"--fault", "upload:2:close", "--fault", "ServletUp:2:garbage"}),
      Base({"--unavailable", "0"}),
      Base({"--unavailable", "many"}),
      Base({"--unavailable"}),  // value missing
      Base({"--too-many=-1"}),
      Base({"--unavailable", "2", "--too-many", "1"}),  // one or the other
      Base({"--servlet-req", "upload"}),  // two endpoints, one name
      Base({"--servlet-up", ""}),
      Base({"--stall-seconds", "-1"}),
      Base({"--stall-seconds", "soon"}),
      Base({"--max-seconds", "1s"}),
      Base({"--max-seconds", "nan"}),
      Base({"--tls-cert", "server.pem"}),  // no key
      Base({"--tls-key", "server.key"}),   // no certificate
      Base({"--tls-cert=", "--tls-key", "server.key"}),
      Base({"--tls-cert", "server.pem", "--tls-key", ""}),
      Base({"--tls-cert", "server.pem", "--tls-key"}),  // value missing
  };
  for (const Args& args : cases) {
    std::string joined;
    for (const std::string& arg : args) joined += arg + " ";
    // The joined arguments tell which case failed. An exception of another type fails the check
    // just as no exception does.
    EXPECT_THROW(ParseOptions(args), OptionError) << joined;
  }
}

TEST(ParseOptionsTest, HelpNeedsNothingElse) {
  // The same missing port and data directory that are errors elsewhere must not throw when help is
  // asked for.
  EXPECT_TRUE(ParseOptions({"--help"}).help);
  EXPECT_NE(UsageText().find("--fault ENDPOINT:N:KIND"), std::string::npos);
  EXPECT_NE(UsageText().find("--tls-cert FILE"), std::string::npos);
  EXPECT_NE(UsageText().find("--unavailable N"), std::string::npos);
  EXPECT_NE(UsageText().find("storedrop"), std::string::npos);
}

}  // namespace
}  // namespace tolva::testserver
