// The built TolvaTestServer over https with the test certificates, against the
// client's own HTTP client: a certificate the client trusts for 127.0.0.1 is
// answered (connections kept, as over plain HTTP); an untrusted CA or a
// certificate for another host fails before any field goes out. The
// maintenance and storedrop switches as the client meets them. And the
// server's refusal of TLS files it cannot load.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "net/form_encoding.h"
#include "net/http_client.h"
#include "net/http_errors.h"
#include "tests/process.h"
#include "tests/temp_dir.h"
#include "tests/test_certificates.h"
#include "tests/test_server_process.h"
#include "testserver/client_view.h"
#include "testserver/order_server.h"
#include "testserver/text.h"

namespace tolva::testserver {
namespace {

using ::testing::HasSubstr;

const std::vector<std::string> kLoginFields = {"username=dealer", "password=s3cret",
                                               "versionnumber=2.1", "expertcode=EC1"};

class ServerTlsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + name; }

  tolva::testing::TempDir dir_;
  tolva::testing::TestCertificates certs_{dir_.Make("certs")};
};

struct HttpsCase {
  const char* name;
  bool other_host_certificate;  // the server's certificate names other.example only
  bool trust_other_ca;          // the client trusts the unrelated CA instead of the test CA
  const char* failure;          // part of the client's failure text; nullptr: answered
};

void PrintTo(const HttpsCase& tested, std::ostream* out) { *out << tested.name; }

class ServerHttpsTest : public ServerTlsTest, public ::testing::WithParamInterface<HttpsCase> {};

TEST_P(ServerHttpsTest, AnswersOnlyAClientThatTrustsItsCertificateForTheHost) {
  const HttpsCase& tested = GetParam();
  const tolva::testing::ServerCertificate& cert =
      tested.other_host_certificate ? certs_.other_host() : certs_.loopback();
  const std::string data = dir_.Make("data");
  tolva::testing::TestServerProcess server(data, cert.ServerArgs());

  auto client = NewCurlHttpClient();
  HttpSettings settings;
  settings.https = true;
  settings.ca_cert_file = tested.trust_other_ca ? certs_.other_ca_file() : certs_.ca_file();
  settings.connect_timeout_seconds = 5;
  settings.response_timeout_seconds = 5;
  client->Configure(settings);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/tolva/req";

  constexpr int kPosts = 2;
  for (int post = 0; post < kPosts; ++post) {
    try {
      const std::string answer = client->Post(url, kLoginFields);
      EXPECT_EQ(tested.failure, nullptr) << "answered: " << answer;
      EXPECT_EQ(client_view::Value(answer, "resultcode"), "1") << answer;
      EXPECT_EQ(client_view::Value(answer, "systemordernumber"), "0") << answer;
    } catch (const EPostError& e) {
      ASSERT_NE(tested.failure, nullptr) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(tested.failure));
      EXPECT_EQ(std::string(e.ClassName()), "ETransferError");
      EXPECT_TRUE(PostNeverSent(e));
    }
  }

  // A kept connection would hold the server's stop up for its read time limit.
  client.reset();
  const ProcessExit exit = server.Stop();
  EXPECT_TRUE(exit.exited && exit.exit_code == 0) << server.Stderr();
  // Both posts on the one connection, or none reached the server.
  const std::vector<std::string> journal =
      SplitTextLines(ReadWholeFile(data + "journal.jsonl").value_or(""));
  if (tested.failure != nullptr) {
    EXPECT_THAT(journal, ::testing::IsEmpty());
  } else {
    ASSERT_EQ(journal.size(), size_t{kPosts});
    for (const std::string& line : journal) EXPECT_THAT(line, HasSubstr("\"connection\":1,"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, ServerHttpsTest,
    ::testing::Values(HttpsCase{"Trusted", false, false, nullptr},
                      HttpsCase{"UntrustedCa", false, true, "unable to get local issuer certificate"},
                      HttpsCase{"OtherHost", true, false, "no alternative certificate subject name matches"}),
    [](const ::testing::TestParamInfo<HttpsCase>& tested) { return std::string(tested.param.name); });

// The switches that change what the server holds, as the client meets them:
// a maintenance answer first, then an upload that is stored but never
// answered, which the order-number request then finds.
TEST_F(ServerTlsTest, MaintenanceAndStoreDropReachTheClientOverHttps) {
  const std::string data = dir_.Make("data");
  std::vector<std::string> args = certs_.loopback().ServerArgs();
  for (const char* arg : {"--unavailable", "1", "--fault", "up:1:storedrop"}) args.push_back(arg);
  tolva::testing::TestServerProcess server(data, args);

  auto client = NewCurlHttpClient();
  HttpSettings settings;
  settings.https = true;
  settings.ca_cert_file = certs_.ca_file();
  settings.connect_timeout_seconds = 5;
  settings.response_timeout_seconds = 5;
  client->Configure(settings);
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port()) + "/tolva/";

  try {
    const std::string answer = client->Post(base + "req", kLoginFields);
    ADD_FAILURE() << "answered: " << answer;
  } catch (const EHttpStatusError& e) {
    EXPECT_EQ(e.StatusCode(), 503) << e.what();
  }

  std::vector<std::string> upload = kLoginFields;
  for (const char* field : {"line1=ITEM 100 2", "dealerordernumber=4711", "checksum1=1"}) {
    upload.push_back(field);
  }
  upload.push_back("checksum2=" + ExpectedUploadChecksum2({"ITEM 100 2"}));
  try {
    const std::string answer =
        client->PostBody(base + "up", EncodeFormBody(upload), Delivery::kOnce);
    ADD_FAILURE() << "answered: " << answer;
  } catch (const EPostError& e) {
    EXPECT_EQ(std::string(e.what()), "Connection Closed Gracefully.");
    EXPECT_FALSE(PostNeverSent(e));
  }

  const std::string waiting = client->Post(base + "req", kLoginFields);
  EXPECT_EQ(client_view::Value(waiting, "systemordernumber"), "1001") << waiting;

  client.reset();
  const ProcessExit exit = server.Stop();
  EXPECT_TRUE(exit.exited && exit.exit_code == 0) << server.Stderr();
  const std::vector<std::string> journal =
      SplitTextLines(ReadWholeFile(data + "journal.jsonl").value_or(""));
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_THAT(journal[0], HasSubstr("\"status\":503,\"fault\":\"unavailable\""));
  EXPECT_THAT(journal[1], HasSubstr("\"status\":200,\"fault\":\"storedrop\""));
  EXPECT_THAT(journal[1], HasSubstr("systemordernumber=1001"));
}

TEST_F(ServerTlsTest, RefusesToStartWithTlsFilesItCannotLoad) {
  const tolva::testing::ServerCertificate& server = certs_.loopback();
  const std::string missing = Path("missing.pem");
  struct Case {
    std::string cert_file;
    std::string key_file;
    std::string named;  // the file the message names
  };
  const Case cases[] = {
      {missing, server.key_file, missing},
      {server.key_file, server.key_file, server.key_file},    // a key is no certificate
      {server.cert_file, server.cert_file, server.cert_file},  // a certificate is no key
      {server.cert_file, certs_.other_host().key_file, certs_.other_host().key_file},  // another's key
  };
  for (const Case& c : cases) {
    const ProcessExit exit = RunProcess(
        {std::string(TOLVA_BINARY_DIR) + "/TolvaTestServer", "--port", "0", "--data", Path("data"),
         "--tls-cert", c.cert_file, "--tls-key", c.key_file},
        Path("out"), Path("err"), std::chrono::seconds(10));
    const std::string err = tolva::testing::ReadTextFile(Path("err"));
    EXPECT_TRUE(exit.exited && exit.exit_code == 1) << c.cert_file << " " << c.key_file << ": " << err;
    EXPECT_THAT(err, HasSubstr("'" + c.named + "'"));
    EXPECT_EQ(tolva::testing::ReadTextFile(Path("out")), "");  // never listened
  }
}

}  // namespace
}  // namespace tolva::testserver
