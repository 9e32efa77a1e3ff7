#pragma once

// Certificates for https runs against the test server, made with the openssl
// command-line tool in a directory that the caller owns: a test CA, server
// certificates signed by it, and an unrelated CA that signed none of them.
// None carries a revocation list or an OCSP address: a private CA without
// revocation data is what the client must accept. The keys are RSA 2048
// (see MakeKeyAndRequest); every certificate is valid from a day ago for 30
// days, so that a clock somewhat off makes no difference.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/temp_dir.h"

namespace tolva::testing {

// A server certificate and its private key, PEM files.
struct ServerCertificate {
  std::string cert_file;
  std::string key_file;

  // The options that make TolvaTestServer serve https with it.
  std::vector<std::string> ServerArgs() const { return {"--tls-cert", cert_file, "--tls-key", key_file}; }
};

class TestCertificates {
 public:
  // Makes them all in dir, an existing directory; raises std::runtime_error
  // with the command and openssl's standard error when a step fails.
  explicit TestCertificates(const std::string& dir)
      : dir_(dir), work_(dir_ / "openssl"), program_(OpensslProgram()) {
    std::filesystem::create_directories(work_);
    WriteTextFile(File(work_, "index.txt"), "");
    WriteTextFile(File(work_, "openssl.cnf"), Config());
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24);
    not_before_ = OpensslTime(start);
    not_after_ = OpensslTime(start + std::chrono::days(30));

    ca_file_ = MakeCa("ca", "/CN=Tolva Test CA");
    other_ca_file_ = MakeCa("other-ca", "/CN=Tolva Unrelated CA");
    loopback_ = MakeServerCertificate("server", "/CN=127.0.0.1", "loopback_cert");
    other_host_ = MakeServerCertificate("other-host", "/CN=other.example", "other_host_cert");
  }

  // The test CA: the trust store of a client that trusts the servers below.
  const std::string& ca_file() const { return ca_file_; }
  // A CA of its own that signed no certificate here.
  const std::string& other_ca_file() const { return other_ca_file_; }
  // For IP 127.0.0.1 and DNS localhost, signed by the test CA.
  const ServerCertificate& loopback() const { return loopback_; }
  // For DNS other.example only, signed by the test CA.
  const ServerCertificate& other_host() const { return other_host_; }

 private:
  static constexpr std::chrono::seconds kStepTimeout{30};

  static std::string File(const std::filesystem::path& dir, const std::string& name) {
    return (dir / name).generic_string();
  }

  // The openssl program on PATH.
  static std::string OpensslProgram() {
#ifdef _WIN32
    constexpr char kSeparator = ';';
    constexpr const char* kName = "openssl.exe";
#else
    constexpr char kSeparator = ':';
    constexpr const char* kName = "openssl";
#endif
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, kSeparator);) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / kName;
      if (!dir.empty() && std::filesystem::is_regular_file(candidate)) return candidate.string();
    }
    throw std::runtime_error("the openssl program is not on PATH (scripts/install-deps test installs it)");
  }

  // The time as openssl ca's -startdate and -enddate take it: YYYYMMDDHHMMSSZ.
  static std::string OpensslTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<seconds>(time - day)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
  }

  // The settings of openssl req and openssl ca: a CA database, no extension
  // but those named here (none from the requests), and one section of
  // extensions per kind of certificate.
  std::string Config() const {
    auto server_section = [](const std::string& name, const std::string& names) {
      return "[" + name +
             "]\n"
             "basicConstraints = critical, CA:false\n"
             "keyUsage = critical, digitalSignature\n"
             "extendedKeyUsage = serverAuth\n"
             "subjectAltName = " +
             names +
             "\n"
             "subjectKeyIdentifier = hash\n"
             "authorityKeyIdentifier = keyid\n";
    };
    return "[ca]\n"
           "default_ca = test_ca\n"
           "[test_ca]\n"
           "database = " + File(work_, "index.txt") + "\n"
           "new_certs_dir = " + work_.generic_string() + "\n"
           "rand_serial = yes\n"
           "default_md = sha256\n"
           "policy = any_name\n"
           "unique_subject = no\n"
           "copy_extensions = none\n"
           "[any_name]\n"
           "commonName = supplied\n"
           "[req]\n"
           "distinguished_name = subject\n"
           "prompt = no\n"
           "[subject]\n"
           "[ca_cert]\n"
           "basicConstraints = critical, CA:true\n"
           "keyUsage = critical, keyCertSign\n"
           "subjectKeyIdentifier = hash\n" +
           server_section("loopback_cert", "IP:127.0.0.1, DNS:localhost") +
           server_section("other_host_cert", "DNS:other.example");
  }

  void Openssl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string err = File(work_, "stderr.txt");
    const ProcessExit exit = RunProcess(argv, File(work_, "stdout.txt"), err, kStepTimeout);
    if (exit.exited && exit.exit_code == 0) return;
    std::string command = "openssl";
    for (const std::string& arg : args) command += " " + arg;
    throw std::runtime_error(command + (exit.timed_out ? " timed out" : " failed") + ":\n" + ReadTextFile(err));
  }

  // Makes name.key and its request name.csr for subject. RSA: Wine's
  // Schannel now and then refuses an ECDSA signature whose number is short of
  // its full length, a random outcome of each signature.
  void MakeKeyAndRequest(const std::string& name, const std::string& subject) const {
    Openssl({"req", "-new", "-config", File(work_, "openssl.cnf"), "-newkey", "rsa:2048", "-noenc", "-keyout", File(dir_, name + ".key"), "-subj", subject,
             "-out", File(work_, name + ".csr")});
  }

  // Signs name.csr into name.pem with the extensions of section.
  void Sign(const std::string& name, const std::string& section, const std::vector<std::string>& signer) const {
    std::vector<std::string> args{"ca", "-batch", "-notext", "-config", File(work_, "openssl.cnf"),
                                  "-in", File(work_, name + ".csr"), "-out", File(dir_, name + ".pem"),
                                  "-startdate", not_before_, "-enddate", not_after_, "-extensions", section};
    args.insert(args.end(), signer.begin(), signer.end());
    Openssl(args);
  }

  // A self-signed CA, name.pem with its key name.key; returns name.pem.
  std::string MakeCa(const std::string& name, const std::string& subject) const {
    MakeKeyAndRequest(name, subject);
    Sign(name, "ca_cert", {"-selfsign", "-keyfile", File(dir_, name + ".key")});
    return File(dir_, name + ".pem");
  }

  // name.pem and name.key, signed by the test CA with the extensions of section.
  ServerCertificate MakeServerCertificate(const std::string& name, const std::string& subject,
                                          const std::string& section) const {
    MakeKeyAndRequest(name, subject);
    Sign(name, section, {"-cert", ca_file_, "-keyfile", File(dir_, "ca.key")});
    return {File(dir_, name + ".pem"), File(dir_, name + ".key")};
  }

  std::filesystem::path dir_;
  std::filesystem::path work_;  // the requests, the CA database and openssl's output
  std::string program_;
  std::string not_before_;
  std::string not_after_;
  std::string ca_file_;
  std::string other_ca_file_;
  ServerCertificate loopback_;
  ServerCertificate other_host_;
};

}  // namespace tolva::testing
