// TolvaTestServer: a stand-in for the central order server, for tests and demos.
//
// The protocol server: it checks what the client sends (login, the order of
// the line fields, checksum1 and checksum2), keeps orders and receipts in a
// data directory across restarts, serves promotions and delivery notes from
// files there, and writes every request to a journal. Its faults are whole
// answers chosen by endpoint and request number (status500, garbage, stall,
// close, refuse, unavailable, too-many, and storedrop, which takes effect and
// then drops the connection unanswered), and a maintenance that answers the
// first posts with 503 or 429. Use it for runs that must hold up against the
// real rules and against restarts; tests start it through
// tests/test_server_process.h.
// To script an answer byte for byte (a broken header, a body cut short, a
// reset) or to see each request exactly as it arrived, use the in-process
// ScriptedOrderServer of tests/scripted_order_server.h instead.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testserver/dispatcher.h"
#include "testserver/http_frontend.h"
#include "testserver/journal.h"
#include "testserver/options.h"
#include "testserver/order_server.h"
#include "testserver/order_store.h"

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnStopSignal(int signal) { g_signal = signal; }

using tolva::testserver::Endpoint;

int Serve(const tolva::testserver::ServerOptions& options) {
  using namespace tolva::testserver;
  OrderStore store(options.data_dir);
  OrderServer server(store, LoginRule{options.user, options.password, options.refuse_login});
  Journal journal(JournalPath(options));
  FaultPlan faults;
  for (const FaultRule& rule : options.faults)
    faults.Add(rule.endpoint, rule.request_number, rule.kind);
  faults.SetMaintenance(options.maintenance);
  Dispatcher dispatcher(server, options.endpoint_names, faults, &journal);

  std::map<std::string, Endpoint> paths;
  for (Endpoint endpoint : kAllEndpoints) paths[EndpointPath(options, endpoint)] = endpoint;
  auto stall = std::chrono::milliseconds(static_cast<long long>(options.stall_seconds * 1000));
  std::optional<TlsFiles> tls;
  if (!options.tls_cert.empty()) tls = TlsFiles{options.tls_cert, options.tls_key};
  HttpFrontend frontend(dispatcher, paths, stall, tls);
  int port = frontend.Bind(options.port);

  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);
  // A client gone in the middle of an answer is no reason to stop.
  std::signal(SIGPIPE, SIG_IGN);
  std::cout << "listening on 127.0.0.1:" << port << std::endl;

  // The watchdog stops the server on a signal or at the time limit; the
  // signal handler itself only sets a flag.
  std::atomic<bool> finished{false};
  auto start = std::chrono::steady_clock::now();
  auto limit = std::chrono::duration<double>(options.max_seconds);
  std::thread watchdog([&] {
    while (!finished.load()) {
      if (g_signal != 0) {
        std::cerr << "TolvaTestServer: stopping on signal " << g_signal << "\n";
        break;
      }
      if (options.max_seconds > 0 && std::chrono::steady_clock::now() - start >= limit) {
        std::cerr << "TolvaTestServer: stopping after " << options.max_seconds << " seconds\n";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    frontend.Stop();
  });
  bool ok = frontend.Run();
  finished = true;
  watchdog.join();
  if (!ok) {
    std::cerr << "TolvaTestServer: the server failed\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolva::testserver;
  ServerOptions options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionError& e) {
    std::cerr << "TolvaTestServer: " << e.what() << "\n" << UsageText();
    return 2;
  }
  if (options.help) {
    std::cout << UsageText();
    return 0;
  }
  try {
    return Serve(options);
  } catch (const std::exception& e) {
    std::cerr << "TolvaTestServer: " << e.what() << "\n";
    return 1;
  }
}
