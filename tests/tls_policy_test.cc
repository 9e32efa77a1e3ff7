// The built client against openssl s_server when the system's TLS policy
// (OPENSSL_CONF) allows protocol versions below TLS 1.2: the client never
// takes one, whatever the policy says.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/client_install.h"
#include "tests/loopback_socket.h"
#include "tests/process.h"
#include "tests/temp_dir.h"
#include "tests/test_certificates.h"

namespace tolva {
namespace {

using testing::ClientInstall;
using testing::ReadTextFile;
using testing::ServerCertificate;
using testing::TempDir;
using testing::TestCertificates;
using testing::WriteTextFile;

// A policy as an administrator might set it for an old peer: every protocol
// from TLS 1.0 on, and the legacy signatures that TLS 1.0 and 1.1 need.
constexpr char kPermissivePolicy[] =
    "openssl_conf = tolva_test\n"
    "[tolva_test]\nssl_conf = tolva_test_ssl\n"
    "[tolva_test_ssl]\nsystem_default = tolva_test_policy\n"
    "[tolva_test_policy]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n";

// argv run under the policy file given.
std::vector<std::string> UnderPolicy(const std::string& policy_file, const std::vector<std::string>& argv) {
  // The variable is set through env, so it reaches just the child and not the test process. With
  // the file p.cnf and the argv {"openssl", "s_server"} the result is {"/usr/bin/env",
  // "OPENSSL_CONF=p.cnf", "openssl", "s_server"}; env then runs the rest unchanged.
  std::vector<std::string> wrapped{"/usr/bin/env", "OPENSSL_CONF=" + policy_file};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// openssl s_server on a free loopback port, offering one protocol version
// only, under the policy; it answers no post.
class OpensslServer {
 public:
  OpensslServer(const TempDir& dir, const std::string& policy_file, const ServerCertificate& cert,
                const std::string& version_option)
      : out_(dir.path() + "s_server.out") {
    // Listening on port 0 lets the system pick a free port. The probe only serves to learn its
    // number and must be closed before s_server starts, since s_server binds the same port itself.
    LoopbackSocket probe = LoopbackSocket::Listen(0);
    port_ = probe.LocalPort();
    probe.Close();
    process_ = std::make_unique<ChildProcess>(
        UnderPolicy(policy_file, {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                                  cert.cert_file, "-key", cert.key_file, "-www", version_option}),
        out_, dir.path() + "s_server.err");
    // The constructor returns only once the server accepts connections, so a client started right
    // after it cannot fail merely for being early.
    AwaitListening();
  }
  ~OpensslServer() { process_->Kill(SIGKILL); }
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  uint16_t port() const { return port_; }
  std::string Output() const { return ReadTextFile(out_); }

 private:
  // s_server prints ACCEPT to its standard output once it listens. The output goes to a file,
  // which is read again every 10 ms, for 10 seconds at most. A server that has already ended, for
  // instance because it could not bind the port, is reported at once instead of after the full
  // wait.
  void AwaitListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Output().find("ACCEPT") == std::string::npos) {
      if (!process_->Running() || std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("openssl s_server did not start: " + Output());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string out_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

struct VersionCase {
  const char* name;
  const char* server_option;  // the one protocol version s_server offers
  // Whether the client's --check is expected to succeed against this server.
  bool accepted;
};

// GoogleTest finds this overload when it prints a parameter; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class TlsPolicyTest : public ::testing::TestWithParam<VersionCase> {};

// Both the server and the client run under the permissive policy, so a refusal must come from the
// client's own limit. Against "-tls1_1", --check has to end with 2, and a real run then has to
// leave the order where it was. Against "-tls1_2" the test ends after the check, as this server
// could not take an upload.
TEST_P(TlsPolicyTest, AProtocolBelowTls12FailsTheCheckAndTheUpload) {
  const VersionCase& c = GetParam();
  TempDir dir;
  const std::string policy_file = dir.path() + "permissive.cnf";
  WriteTextFile(policy_file, kPermissivePolicy);
  const TestCertificates certs(dir.Make("certs"));
  OpensslServer server(dir, policy_file, certs.loopback(), c.server_option);
  ClientInstall client;
  // No settle time, so the run tries the order just written instead of waiting for it to age. The
  // CA file is the one that goes with the server's certificate.
  client.WriteSettings(server.port(), "FileSettleSeconds=0\r\n",
                       "Host=localhost\r\nProtocol=https\r\nCACertFile=" + certs.ca_file() + "\r\n");
  const std::string order = "4711;2026-03-14;DEALER 0815\r\nART 100200 BRAKE PADS FRONT      QTY 0004\r\n";
  WriteTextFile(client.Path("upload/4711_A.txt"), order);

  const ProcessExit check = RunProcess(UnderPolicy(policy_file, client.Argv({"--check"})), client.Path("stdout.txt"),
                                       client.Path("stderr.txt"), std::chrono::seconds(30));
  EXPECT_EQ(check.exit_code, c.accepted ? 0 : 2) << client.Stdout() << server.Output();
  if (c.accepted) return;

  const ProcessExit run = RunProcess(UnderPolicy(policy_file, client.Argv({"A"})), client.Path("stdout.txt"),
                                     client.Path("stderr.txt"), std::chrono::seconds(30));
  EXPECT_TRUE(run.exited);
  // A failed upload must leave the order under its own name and unchanged, byte for byte.
  EXPECT_EQ(ReadTextFile(client.Path("upload/4711_A.txt")), order) << client.Log();
  EXPECT_NE(client.Log().find("4711_A.txt could not be uploaded"), std::string::npos) << client.Log();
}

// The two accepted rows are the control: they use the same certificate, policy and settings, which
// shows that the first two fail over the protocol version and not over the setup.
const VersionCase kVersionCases[] = {
    {"TLS 1.0 only", "-tls1", false},
    {"TLS 1.1 only", "-tls1_1", false},
    {"TLS 1.2 only", "-tls1_2", true},
    {"TLS 1.3 only", "-tls1_3", true},
};

INSTANTIATE_TEST_SUITE_P(UnderAPermissivePolicy, TlsPolicyTest, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase>& tested) {
                           // Test names may not hold spaces or dots and must differ within the
                           // suite, so only letters and digits are kept: "TLS 1.0 only" becomes
                           // "TLS10only".
                           std::string name;
                           for (const char* p = tested.param.name; *p != '\0'; ++p) {
                             // The cast is needed because isalnum is undefined for negative values
                             // other than EOF, which a plain char can have.
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace tolva
