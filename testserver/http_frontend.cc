#include "testserver/http_frontend.h"

#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <utility>

#include "testserver/text.h"

namespace tolva::testserver {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kTextType = "text/plain";
// The request header, set by the server itself, that numbers the connection
// a request came on (the library passes the peer's address the same way).
constexpr const char* kConnectionNumberHeader = "LOCAL_CONNECTION_NUMBER";
// Requests one connection may carry before the server ends it; far more than
// one run of the client makes.
constexpr size_t kRequestsPerConnection = 1000000;

void ReplaceHeader(httplib::Request& req, const std::string& name, const std::string& value) {
  req.headers.erase(name);
  req.set_header(name, value);
}

// cpp-httplib 0.11 ends the connection after an HTTP/1.0 request unless its
// Connection header is "Keep-Alive" in exactly that letter case; the order
// client asks with "keep-alive". So this server serves each connection in a
// loop of its own around the library's request handling, like the library's
// loop, and decides after the header is read, in any letter case: an
// HTTP/1.0 request that asks for keep-alive keeps the connection, any other
// one ends it; "close" ends it for every version. The request's Connection
// header is then set to the library's spelling of the decision ("Keep-Alive"
// or "close"), so the answer's header agrees with what the server does.
class KeepAliveServer final : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    const long long connection = ++connections_;
    // The library's stream over a connected socket, with the time limits.
    bool ok = httplib::detail::process_client_socket(
        sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
        [&](httplib::Stream& stream) { return ServeConnection(stream, connection); });
    httplib::detail::close_socket(sock);
    return ok;
  }

  bool ServeConnection(httplib::Stream& stream, long long connection) {
    bool ok = false;
    // Each next request must begin within the read time limit.
    for (size_t left = keep_alive_max_count_;
         left > 0 && svr_sock_ != INVALID_SOCKET && stream.is_readable(); --left) {
      const bool last = left == 1;
      bool closed = false;
      ok = process_request(stream, last, closed, [&](httplib::Request& req) {
        ReplaceHeader(req, kConnectionNumberHeader, std::to_string(connection));
        const std::string wish = AsciiLower(req.get_header_value("Connection"));
        const bool http10 = req.version == "HTTP/1.0";
        closed = last || wish == "close" || (http10 && wish != "keep-alive");
        if (closed) {
          ReplaceHeader(req, "Connection", "close");
        } else if (http10) {
          ReplaceHeader(req, "Connection", "Keep-Alive");
        }
      });
      if (!ok || closed) break;
    }
    return ok;
  }

  std::atomic<long long> connections_{0};
};

// The connection number the server gave the request.
long long ConnectionNumber(const httplib::Request& req) {
  const std::string text = req.get_header_value(kConnectionNumberHeader);
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

bool IsFormPost(const httplib::Request& req) {
  const std::string type = AsciiLower(req.get_header_value("Content-Type"));
  return type.rfind("application/x-www-form-urlencoded", 0) == 0;
}

// Sends the status line and the header, announcing a body that never comes,
// and then drops the connection.
void CloseAfterHeader(httplib::Response& res) {
  res.status = 200;
  res.set_content_provider(64, kTextType, [](size_t, size_t, httplib::DataSink&) { return false; });
}

}  // namespace

HttpFrontend::HttpFrontend(Dispatcher& dispatcher, std::map<std::string, Endpoint> paths,
                           std::chrono::milliseconds stall)
    : dispatcher_(dispatcher),
      paths_(std::move(paths)),
      stall_(stall),
      server_(std::make_unique<KeepAliveServer>()) {
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  server_->set_keep_alive_max_count(kRequestsPerConnection);
  // The library writes an answer's header and body apart; with Nagle's
  // algorithm the body of every answer on a kept connection would wait for
  // the client's delayed acknowledgement of the header (some 40 ms).
  server_->set_tcp_nodelay(true);
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // An HTTP/1.0 client keeps the connection only when the answer says so;
    // the library itself adds "Connection: close" when the connection ends.
    if (req.version == "HTTP/1.0" && req.get_header_value("Connection") == "Keep-Alive") {
      res.set_header("Connection", "keep-alive");
    }
    const long long connection = ConnectionNumber(req);
    Fields fields = IsFormPost(req) ? ParseFormBody(req.body) : Fields{};
    auto it = paths_.find(req.path);
    Reply reply = it == paths_.end()
                      ? dispatcher_.Unknown(req.method, req.path, fields, connection)
                      : dispatcher_.Handle(it->second, req.method, req.path, fields, connection);
    if (reply.fault == FaultKind::kStall) {
      Stall();
      CloseAfterHeader(res);
    } else if (reply.fault == FaultKind::kClose) {
      CloseAfterHeader(res);
    } else {
      res.status = reply.status;
      res.set_content(reply.body, kTextType);
    }
  };
  server_->Post(".*", handle);
  server_->Get(".*", handle);
}

HttpFrontend::~HttpFrontend() = default;

int HttpFrontend::Bind(int port) {
  if (port == 0) {
    int chosen = server_->bind_to_any_port(kHost);
    if (chosen <= 0) throw std::runtime_error("cannot bind 127.0.0.1 to a free port");
    return chosen;
  }
  if (!server_->bind_to_port(kHost, port)) {
    throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
  }
  return port;
}

bool HttpFrontend::Run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return true;
    in_run_ = true;
  }
  bool ok = server_->listen_after_bind();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_run_ = false;
  }
  stopped_cv_.notify_all();
  return ok;
}

void HttpFrontend::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_ = true;
  stopped_cv_.notify_all();
  // The server's stop has no effect in the moment between Run's start and
  // the listening loop; so it is repeated until Run has returned.
  for (int attempt = 0; in_run_ && attempt < 500; ++attempt) {
    lock.unlock();
    server_->stop();
    lock.lock();
    stopped_cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !in_run_; });
  }
}

void HttpFrontend::Stall() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_cv_.wait_for(lock, stall_, [this] { return stopped_; });
}

}  // namespace tolva::testserver
