#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "testserver/dispatcher.h"
#include "testserver/endpoints.h"

namespace httplib {
class Server;
}

namespace tolva::testserver {

// The PEM files of a server certificate (with its chain) and its private key.
struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

// The HTTP side of the test server: listens on 127.0.0.1, hands every request
// to the dispatcher with the number of its connection (1, 2, ... in the order
// accepted) and carries out the stall, close and storedrop faults. A connection stays
// open while the client wants it: HTTP/1.1 unless it says "close", HTTP/1.0
// when it asks for "keep-alive" (in any letter case), and the answer says so.
// With TLS files it serves the same over TLS, connections alike; a client that
// fails the handshake makes no request. A process that serves TLS ignores
// SIGPIPE: the TLS library writes to the socket without MSG_NOSIGNAL.
class HttpFrontend {
 public:
  // paths maps each endpoint path ("/tolva/upload") to its endpoint. Throws
  // std::runtime_error naming the file when a TLS file cannot be loaded.
  HttpFrontend(Dispatcher& dispatcher, std::map<std::string, Endpoint> paths,
               std::chrono::milliseconds stall, const std::optional<TlsFiles>& tls = std::nullopt);
  ~HttpFrontend();
  HttpFrontend(const HttpFrontend&) = delete;
  HttpFrontend& operator=(const HttpFrontend&) = delete;

  // Binds 127.0.0.1:port (0: a free port) and returns the port; throws
  // std::runtime_error when the port cannot be bound.
  int Bind(int port);
  // Serves until Stop; returns false when the server failed.
  bool Run();
  // Cuts every stall short and returns once Run has returned (when it runs).
  // Thread-safe; not for signal handlers.
  void Stop();

 private:
  // Waits for the stall time or until Stop.
  void Stall();

  Dispatcher& dispatcher_;
  std::map<std::string, Endpoint> paths_;
  std::chrono::milliseconds stall_;
  std::unique_ptr<httplib::Server> server_;
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
  bool in_run_ = false;
};

}  // namespace tolva::testserver
