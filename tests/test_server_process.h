#pragma once

// The built TolvaTestServer as a child process on a free loopback port, for
// runs of the real client against it. Its endpoint names are those of
// ClientInstall's settings; its state lives in a data directory that the
// caller owns, so that a second server on the same directory carries on
// where the first one stopped.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/temp_dir.h"

namespace tolva::testing {

class TestServerProcess {
 public:
  // Starts the server on data_dir with the extra options (fault switches, a
  // login, --tls-cert and --tls-key for https) and waits until it names its
  // port. Raises when it does not start.
  explicit TestServerProcess(const std::string& data_dir, const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> argv{std::string(TOLVA_BINARY_DIR) + "/TolvaTestServer",
                                  "--port", "0", "--data", data_dir,
                                  // The safety net: it never outlives a hung test by long.
                                  "--max-seconds", "60", "--stall-seconds", "3",
                                  "--servlet-up", "up", "--servlet-req", "req", "--servlet-ret", "ret",
                                  "--servlet-conf", "conf", "--servlet-promo", "promo",
                                  "--servlet-promo-conf", "promoconf", "--servlet-dn", "dn",
                                  "--servlet-dn-conf", "dnconf"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    process_ = std::make_unique<ChildProcess>(argv, output_.path() + "stdout.txt", output_.path() + "stderr.txt");
    port_ = AwaitPort(std::chrono::seconds(10));
  }
  ~TestServerProcess() { Stop(); }
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  int port() const { return port_; }

  // Stops it with SIGTERM (SIGKILL after 5 seconds); later calls return the
  // first outcome.
  ProcessExit Stop() {
    if (!stopped_) {
      process_->Kill(SIGTERM);
      exit_ = process_->Wait(std::chrono::seconds(5));
      stopped_ = true;
    }
    return exit_;
  }

  std::string Stderr() const { return ReadTextFile(output_.path() + "stderr.txt"); }

 private:
  // The port of the first line "listening on 127.0.0.1:PORT".
  int AwaitPort(std::chrono::milliseconds timeout) {
    static const std::string kPrefix = "listening on 127.0.0.1:";
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string out = ReadTextFile(output_.path() + "stdout.txt");
      size_t end = out.find('\n');
      if (end != std::string::npos) {
        if (out.rfind(kPrefix, 0) == 0) {
          int port = std::atoi(out.substr(kPrefix.size(), end - kPrefix.size()).c_str());
          if (port > 0) return port;
        }
        break;
      }
      if (!process_->Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Stop();
    throw std::runtime_error("TolvaTestServer did not start: " + ReadTextFile(output_.path() + "stdout.txt") +
                             Stderr());
  }

  TempDir output_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  bool stopped_ = false;
  ProcessExit exit_;
};

}  // namespace tolva::testing
