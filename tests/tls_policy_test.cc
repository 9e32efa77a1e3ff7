// The built client against openssl s_server when the system's TLS policy
// (OPENSSL_CONF) allows protocol versions below TLS 1.2, suites without
// encryption and weak keys and signatures: the client never takes one,
// whatever the policy says.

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
// from TLS 1.0 on, every suite (those without encryption too), and security
// level 0 (any key size, SHA-1 signatures).
constexpr char kPermissivePolicy[] =
    "openssl_conf = tolva_test\n"
    "[tolva_test]\nssl_conf = tolva_test_ssl\n"
    "[tolva_test_ssl]\nsystem_default = tolva_test_policy\n"
    "[tolva_test_policy]\nMinProtocol = TLSv1\nCipherString = ALL:eNULL:@SECLEVEL=0\n";

// argv run under the policy file given.
std::vector<std::string> UnderPolicy(const std::string& policy_file, const std::vector<std::string>& argv) {
  // The variable is set through env, so it reaches just the child and not the test process. With
  // the file p.cnf and the argv {"openssl", "s_server"} the result is {"/usr/bin/env",
  // "OPENSSL_CONF=p.cnf", "openssl", "s_server"}; env then runs the rest unchanged.
  std::vector<std::string> wrapped{"/usr/bin/env", "OPENSSL_CONF=" + policy_file};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// openssl s_server on a free loopback port, with the certificate and the
// options given (the protocol versions and suites it offers), under the
// policy; it answers no post.
class OpensslServer {
 public:
  OpensslServer(const TempDir& dir, const std::string& policy_file, const ServerCertificate& cert,
                const std::vector<std::string>& options)
      : out_(dir.path() + "s_server.out") {
    LoopbackSocket probe = LoopbackSocket::Listen(0);
    port_ = probe.LocalPort();
    probe.Close();
    std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                                  cert.cert_file, "-key", cert.key_file, "-www"};
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = std::make_unique<ChildProcess>(UnderPolicy(policy_file, argv), out_, dir.path() + "s_server.err");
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

// A certificate for 127.0.0.1 and localhost with a key and a signature
// weaker than the test certificates', signed by a CA of its own (RSA 2048,
// SHA-256), made under the policy in dir.
struct WeakCertificate {
  std::string ca_file;
  ServerCertificate server;
};

WeakCertificate MakeWeakCertificate(const TempDir& dir, const std::string& policy_file, const std::string& key,
                                    const std::string& digest) {
  const std::string out = dir.path() + "openssl.out";
  const std::string err = dir.path() + "openssl.err";
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    const ProcessExit exit = RunProcess(UnderPolicy(policy_file, args), out, err, std::chrono::seconds(30));
    if (!exit.exited || exit.exit_code != 0) throw std::runtime_error("openssl failed: " + ReadTextFile(err));
  };
  const WeakCertificate made{dir.path() + "weak-ca.pem", {dir.path() + "weak.pem", dir.path() + "weak.key"}};
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-sha256", "-noenc", "-days", "2", "-subj", "/CN=Tolva Weak Test CA",
           "-keyout", dir.path() + "weak-ca.key", "-out", made.ca_file, "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  openssl({"req", "-new", "-newkey", key, "-noenc", "-subj", "/CN=127.0.0.1", "-keyout", made.server.key_file,
           "-out", dir.path() + "weak.csr"});
  WriteTextFile(dir.path() + "weak.ext",
                "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=critical,CA:FALSE\n");
  openssl({"x509", "-req", "-in", dir.path() + "weak.csr", "-CA", made.ca_file, "-CAkey", dir.path() + "weak-ca.key",
           "-CAcreateserial", "-days", "2", "-" + digest, "-extfile", dir.path() + "weak.ext", "-out",
           made.server.cert_file});
  return made;
}

struct PolicyCase {
  const char* name;
  std::vector<std::string> server_options;  // what s_server offers
  // Empty: the test certificates; else the weak certificate's key ("rsa:1024")
  // and signature digest ("sha1").
  const char* weak_key;
  const char* weak_digest;
  // Whether the client's --check is expected to succeed against this server.
  bool accepted;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class TlsPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(TlsPolicyTest, AnythingBelowTheClientsFloorFailsTheCheckAndTheUpload) {
  const PolicyCase& c = GetParam();
  TempDir dir;
  const std::string policy_file = dir.path() + "permissive.cnf";
  WriteTextFile(policy_file, kPermissivePolicy);
  const TestCertificates certs(dir.Make("certs"));
  std::string ca_file = certs.ca_file();
  ServerCertificate cert = certs.loopback();
  if (c.weak_key != nullptr) {
    const WeakCertificate weak = MakeWeakCertificate(dir, policy_file, c.weak_key, c.weak_digest);
    ca_file = weak.ca_file;
    cert = weak.server;
  }
  OpensslServer server(dir, policy_file, cert, c.server_options);
  ClientInstall client;
  client.WriteSettings(server.port(), "FileSettleSeconds=0\r\n",
                       "Host=localhost\r\nProtocol=https\r\nCACertFile=" + ca_file + "\r\n");
  const std::string order = "4711;2026-03-14;DEALER 0815\r\nART 100200 BRAKE PADS FRONT      QTY 0004\r\n";
  WriteTextFile(client.Path("upload/4711_A.txt"), order);

  const ProcessExit check = RunProcess(UnderPolicy(policy_file, client.Argv({"--check"})), client.Path("stdout.txt"),
                                       client.Path("stderr.txt"), std::chrono::seconds(30));
  EXPECT_EQ(check.exit_code, c.accepted ? 0 : 2) << client.Stdout() << server.Output();
  if (c.accepted) return;

  const ProcessExit run = RunProcess(UnderPolicy(policy_file, client.Argv({"A"})), client.Path("stdout.txt"),
                                     client.Path("stderr.txt"), std::chrono::seconds(30));
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(ReadTextFile(client.Path("upload/4711_A.txt")), order) << client.Log();
  EXPECT_NE(client.Log().find("4711_A.txt could not be uploaded"), std::string::npos) << client.Log();
  // No request reached s_server: its -www page lists every request it read.
  EXPECT_EQ(server.Output().find("POST"), std::string::npos) << server.Output();
}

const PolicyCase kPolicyCases[] = {
    {"TLS 1.0 only", {"-tls1"}, nullptr, nullptr, false},
    {"TLS 1.1 only", {"-tls1_1"}, nullptr, nullptr, false},
    {"TLS 1.2 only", {"-tls1_2"}, nullptr, nullptr, true},
    {"TLS 1.3 only", {"-tls1_3"}, nullptr, nullptr, true},
    {"TLS 1.2 with AES-GCM only", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, nullptr, nullptr, true},
    {"TLS 1.2 without encryption only", {"-tls1_2", "-cipher", "NULL-SHA256:@SECLEVEL=0"}, nullptr, nullptr, false},
    {"TLS 1.2 anonymous only", {"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"}, nullptr, nullptr, false},
    {"TLS 1.2 RSA 1024 key", {"-tls1_2"}, "rsa:1024", "sha256", false},
    {"TLS 1.3 RSA 1024 key", {"-tls1_3"}, "rsa:1024", "sha256", false},
    {"TLS 1.2 SHA-1 signed certificate", {"-tls1_2"}, "rsa:2048", "sha1", false},
    {"TLS 1.3 SHA-1 signed certificate", {"-tls1_3"}, "rsa:2048", "sha1", false},
    {"TLS 1.2 RSA 2048 SHA-256 of its own CA", {"-tls1_2"}, "rsa:2048", "sha256", true},
};

INSTANTIATE_TEST_SUITE_P(UnderAPermissivePolicy, TlsPolicyTest, ::testing::ValuesIn(kPolicyCases),
                         [](const ::testing::TestParamInfo<PolicyCase>& tested) {
                           std::string name;
                           for (const char* p = tested.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace tolva
