#include "testserver/http_frontend.h"

#include <httplib.h>

#include <stdexcept>
#include <utility>

namespace tolva::testserver {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kTextType = "text/plain";

bool IsFormPost(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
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
      server_(std::make_unique<httplib::Server>()) {
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // The library ends the connection after an HTTP/1.0 request unless its
    // Connection header is "Keep-Alive" in exactly that letter case, yet
    // announces the connection as kept ("keep-alive" from the client is
    // dropped all the same). A client that believed it would post into a
    // closed connection; so the answer says that the connection ends.
    if (req.version == "HTTP/1.0") res.set_header("Connection", "close");
    Fields fields = IsFormPost(req) ? ParseFormBody(req.body) : Fields{};
    auto it = paths_.find(req.path);
    Reply reply = it == paths_.end() ? dispatcher_.Unknown(req.method, req.path, fields)
                                     : dispatcher_.Handle(it->second, req.method, req.path, fields);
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
