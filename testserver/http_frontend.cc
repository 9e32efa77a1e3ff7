#include "testserver/http_frontend.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <limits>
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

// The stream a connection is served over, which a handler can tell to drop
// the connection: from then on it writes nothing, so the answer the library
// goes on to write never leaves, and the connection's loop ends.
class DroppableStream final : public httplib::Stream {
 public:
  explicit DroppableStream(httplib::Stream& inner) : inner_(inner) {}

  void Drop() { dropped_ = true; }
  bool dropped() const { return dropped_; }

  bool is_readable() const override { return inner_.is_readable(); }
  bool is_writable() const override { return !dropped_ && inner_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override { return inner_.read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override {
    if (dropped_) return -1;
    return inner_.write(ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return inner_.socket(); }

 private:
  httplib::Stream& inner_;
  bool dropped_ = false;
};

// The stream of the connection whose request this thread handles: the library
// calls a handler on the thread that serves the request's connection.
thread_local DroppableStream* t_serving = nullptr;

// Ends the connection of the request being handled once the handler returns,
// before any byte of its answer.
void DropThisConnection() {
  if (t_serving) t_serving->Drop();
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
// Library is the plain or the TLS server of the library.
template <typename Library>
class KeepAliveServer : public Library {
 public:
  using Library::Library;

 protected:
  // Numbers the connections 1, 2, ... in the order accepted.
  long long NextConnection() { return ++connections_; }

  bool ServeConnection(httplib::Stream& socket_stream, long long connection) {
    DroppableStream stream(socket_stream);
    t_serving = &stream;
    struct Unset {
      ~Unset() { t_serving = nullptr; }
    } unset;
    bool ok = false;
    // Each next request must begin within the read time limit.
    for (size_t left = this->keep_alive_max_count_;
         left > 0 && this->svr_sock_ != INVALID_SOCKET && stream.is_readable(); --left) {
      const bool last = left == 1;
      bool closed = false;
      ok = this->process_request(stream, last, closed, [&](httplib::Request& req) {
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
      if (!ok || closed || stream.dropped()) break;
    }
    return ok && !stream.dropped();
  }

  // Runs serve with the library's stream over the connected socket, with the
  // time limits, and closes the socket.
  template <typename Serve>
  bool OverSocket(socket_t sock, Serve serve) {
    bool ok = httplib::detail::process_client_socket(
        sock, this->read_timeout_sec_, this->read_timeout_usec_, this->write_timeout_sec_,
        this->write_timeout_usec_, serve);
    httplib::detail::close_socket(sock);
    return ok;
  }

 private:
  std::atomic<long long> connections_{0};
};

class PlainServer final : public KeepAliveServer<httplib::Server> {
 private:
  bool process_and_close_socket(socket_t sock) override {
    const long long connection = NextConnection();
    return OverSocket(sock, [&](httplib::Stream& stream) { return ServeConnection(stream, connection); });
  }
};

// TLS over the library's socket stream, which keeps the waits, the time
// limits and the addresses; the library's own TLS stream is not part of its
// interface. The socket blocks; the library gives it the time limits as
// socket options, so a handshake or a record that stalls ends at the limit.
class TlsStream final : public httplib::Stream {
 public:
  TlsStream(SSL& ssl, httplib::Stream& socket) : ssl_(ssl), socket_(socket) {}

  // Bytes already decrypted count as readable though the socket has none.
  bool is_readable() const override { return SSL_pending(&ssl_) > 0 || socket_.is_readable(); }
  bool is_writable() const override { return socket_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    return SSL_read(&ssl_, ptr, ChunkSize(size));
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return SSL_write(&ssl_, ptr, ChunkSize(size));
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return socket_.socket(); }

 private:
  static int ChunkSize(size_t size) {
    return static_cast<int>(std::min<size_t>(size, std::numeric_limits<int>::max()));
  }

  SSL& ssl_;
  httplib::Stream& socket_;
};

class TlsServer final : public KeepAliveServer<httplib::SSLServer> {
 public:
  using KeepAliveServer::KeepAliveServer;

 private:
  bool process_and_close_socket(socket_t sock) override {
    const long long connection = NextConnection();
    return OverSocket(sock, [&](httplib::Stream& socket) {
      // A failed handshake of an earlier connection leaves nothing behind.
      ERR_clear_error();
      std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ssl_context()), &SSL_free);
      if (!ssl || SSL_set_fd(ssl.get(), sock) != 1 || SSL_accept(ssl.get()) != 1) return false;
      TlsStream stream(*ssl, socket);
      const bool ok = ServeConnection(stream, connection);
      SSL_shutdown(ssl.get());  // says close_notify; the client's own is not awaited
      return ok;
    });
  }
};

// OpenSSL's first error, the one that says why, e.g.
// "error:80000002:system library::No such file or directory".
std::string TakeOpenSslError() {
  char text[256] = "unknown error";
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Loads the certificate and its key into ctx; returns what failed, naming
// the file, or "" (a key of another certificate fails as a mismatch).
std::string LoadTlsFiles(SSL_CTX& ctx, const TlsFiles& tls) {
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(&ctx, tls.cert_file.c_str()) != 1) {
    return "cannot load the TLS certificate '" + tls.cert_file + "': " + TakeOpenSslError();
  }
  if (SSL_CTX_use_PrivateKey_file(&ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return "cannot load the TLS key '" + tls.key_file + "': " + TakeOpenSslError();
  }
  return "";
}

std::unique_ptr<httplib::Server> MakeServer(const std::optional<TlsFiles>& tls) {
  if (!tls) return std::make_unique<PlainServer>();
  std::string failure;
  auto server = std::make_unique<TlsServer>([&](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    failure = LoadTlsFiles(ctx, *tls);
    return failure.empty();
  });
  if (!server->is_valid()) throw std::runtime_error(failure.empty() ? "cannot set up TLS" : failure);
  return server;
}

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
                           std::chrono::milliseconds stall, const std::optional<TlsFiles>& tls)
    : dispatcher_(dispatcher), paths_(std::move(paths)), stall_(stall), server_(MakeServer(tls)) {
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
    } else if (reply.fault == FaultKind::kStoreDrop) {
      DropThisConnection();
    } else {
      res.status = reply.status;
      if (reply.retry_after_seconds > 0) {
        res.set_header("Retry-After", std::to_string(reply.retry_after_seconds));
      }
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
