/*
 * Runs a small HTTP server on one background thread, which accepts a connection, reads a request,
 * records it, picks a reply and sends it, and only then turns to the next request. Parsing is
 * lenient, so that malformed or partial input is recorded rather than refused. The test's threads
 * and the server thread share the queue, the handler, the records, the counters and the stop flag
 * under one mutex, and one condition variable wakes waiters on either side. Waits are cut into
 * short slices or tied to the stop flag, which is what lets Stop() join the thread soon.
 */
#include "tests/scripted_server.h"

#include <exception>

namespace tolva {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSlice = 20ms;                // longest wait before the stop flag is looked at again
constexpr auto kRequestIdleLimit = 5s;       // a client silent for this long mid-request is dropped
constexpr auto kSendLimit = 2s;              // per piece of a reply

// Folds ASCII letters only, by arithmetic, so header matching does not depend on the process
// locale, which tests may switch to Turkish.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An HTTP request begins with a method name; anything else (a TLS greeting,
// say) is taken as it came, without waiting for a header end.
bool LooksLikeHttp(std::string_view bytes) { return !bytes.empty() && bytes[0] >= 'A' && bytes[0] <= 'Z'; }

struct HeaderEnd {
  size_t head_length;  // the request line and headers, without the empty line
  size_t body_start;
};

// Accepts both CR LF and bare LF line ends; whichever empty line comes first ends the header, so a
// blank line inside the body cannot be mistaken for it. Returns nothing while the end has not
// arrived yet, which ReadRequest takes as a sign to read on.
std::optional<HeaderEnd> FindHeaderEnd(std::string_view bytes) {
  const size_t crlf = bytes.find("\r\n\r\n");
  const size_t lf = bytes.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::nullopt;
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) {
    return HeaderEnd{crlf, crlf + 4};
  }
  return HeaderEnd{lf, lf + 2};
}

// The views point into head's bytes, so they must not outlive them. A line end at the very end of
// head adds no empty last line.
std::vector<std::string_view> SplitHeadLines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return lines;
}

// The Content-Length of a request head; 0 when it has none or no number.
size_t ContentLength(std::string_view head) {
  const std::vector<std::string_view> lines = SplitHeadLines(head);
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos || !SameName(lines[i].substr(0, colon), "content-length")) continue;
    size_t value = 0;
    for (char c : TrimSpaces(lines[i].substr(colon + 1))) {
      // One character that is not a digit voids the whole value: "12a" and "-1" both count as 0,
      // not as 12 or 1.
      if (c < '0' || c > '9') return 0;
      value = value * 10 + static_cast<size_t>(c - '0');
      // Checking after each digit keeps value far from overflowing. Anything above 1073741824
      // counts as 0, so such a request ends at its headers.
      if (value > (size_t{1} << 30)) return 0;
    }
    return value;
  }
  return 0;
}

}  // namespace

// A header that is present but empty gives an empty string, one that is absent gives nothing;
// Field makes the same distinction.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [header, value] : headers) {
    if (SameName(header, name)) return value;
  }
  return std::nullopt;
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& header : headers) count += SameName(header.first, name) ? 1 : 0;
  return count;
}

std::optional<std::string> RecordedRequest::Field(std::string_view name) const {
  for (const auto& [field, value] : fields) {
    if (field == name) return value;
  }
  return std::nullopt;
}

// Makes a single pass and does not look at decoded characters again: "%2B" becomes "+" and not a
// space, and "%2541" becomes "%41". In "a%4" too few characters follow the "%", so it stays.
std::string DecodeFormComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

RecordedRequest ParseRecordedRequest(std::string raw, bool complete) {
  RecordedRequest request;
  request.raw = std::move(raw);
  request.complete = complete;
  // The views are taken from request.raw after the move, because raw no longer holds the bytes by
  // then.
  const std::string_view bytes(request.raw);
  const std::optional<HeaderEnd> end = FindHeaderEnd(bytes);
  const std::string_view head = end ? bytes.substr(0, end->head_length) : bytes;
  const std::vector<std::string_view> lines = SplitHeadLines(head);
  if (!lines.empty()) {
    const std::string_view line = lines[0];
    request.request_line = std::string(line);
    // Splitting at the first and the last space keeps further spaces inside the target: "GET /a b
    // HTTP/1.0" gives the target "/a b". With one space there is a target but no version; with
    // none the whole line becomes the method.
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    request.method = std::string(line.substr(0, first));
    if (first != std::string_view::npos) {
      if (last > first) {
        request.target = std::string(line.substr(first + 1, last - first - 1));
        request.version = std::string(line.substr(last + 1));
      } else {
        request.target = std::string(line.substr(first + 1));
      }
    }
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) {
      // A line without a colon is kept as a name with an empty value, so that malformed headers
      // still show in the record.
      request.headers.emplace_back(std::string(lines[i]), "");
    } else {
      request.headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                   std::string(TrimSpaces(lines[i].substr(colon + 1))));
    }
  }
  if (end) {
    // substr stops at the end of the bytes, so a body cut short is recorded as far as it came.
    // Without a usable Content-Length the body stays empty.
    request.body = std::string(bytes.substr(end->body_start, ContentLength(head)));
  }
  if (!request.body.empty()) {
    std::string_view rest(request.body);
    // Empty parts count too: "a=1&" gives the field a and then one with an empty name and value.
    // The loop therefore ends on a missing "&", not on an empty rest.
    for (;;) {
      const size_t amp = rest.find('&');
      const std::string_view part = rest.substr(0, amp);
      const size_t equals = part.find('=');
      if (equals == std::string_view::npos) {
        request.fields.emplace_back(DecodeFormComponent(part), "");
      } else {
        request.fields.emplace_back(DecodeFormComponent(part.substr(0, equals)),
                                    DecodeFormComponent(part.substr(equals + 1)));
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  return request;
}

Reply Reply::Raw(std::string bytes) {
  Reply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

Reply Reply::Response(std::string status_line, std::vector<std::string> headers, std::string body) {
  std::string bytes = std::move(status_line) + "\r\n";
  for (const std::string& header : headers) bytes += header + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  bytes += body;
  return Raw(std::move(bytes));
}

Reply Reply::Text(std::string body) {
  return Response("HTTP/1.0 200 OK", {"Content-Type: text/html"}, std::move(body));
}

Reply Reply::KeepAliveText(std::string body) {
  return Response("HTTP/1.0 200 OK", {"Content-Type: text/html", "Connection: keep-alive"}, std::move(body))
      .KeepOpen();
}

Reply Reply::CloseWithoutAnswer() { return Reply{}; }

Reply Reply::StallThenClose(std::chrono::milliseconds duration) { return Reply{}.StallAfter(duration); }

// The length announced is that of the whole body: with 10 bytes and sent = 4, the client is left
// expecting 6 more when the connection closes. A sent beyond the body's size sends all of it.
Reply Reply::Truncated(std::string body, size_t sent) {
  return Raw("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
             body.substr(0, sent));
}

Reply Reply::ResetConnection() {
  Reply reply;
  reply.ending = Ending::kReset;
  return reply;
}

// The modifiers work on temporaries and return a new Reply by value, so a chain leaves no
// reference to an expired object.
Reply Reply::KeepOpen() && {
  ending = Ending::kKeepOpen;
  return std::move(*this);
}

Reply Reply::InPieces(size_t size, std::chrono::milliseconds pause) && {
  piece_size = size;
  pace = pause;
  return std::move(*this);
}

Reply Reply::StallAfter(std::chrono::milliseconds duration) && {
  stall = duration;
  return std::move(*this);
}

Reply Reply::ThenStopListening() && {
  stop_listening = true;
  return std::move(*this);
}

// The port is read back from the socket, since port 0 lets the system choose one. The thread
// starts last, when everything it uses is in place.
ScriptedServer::ScriptedServer(uint16_t port) : listener_(LoopbackSocket::Listen(port)) {
  port_ = listener_.LocalPort();
  thread_ = std::thread(&ScriptedServer::Serve, this);
}

ScriptedServer::~ScriptedServer() { Stop(); }

std::string ScriptedServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ScriptedServer::Enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

// The handler stays in force for every request that finds the queue empty, whereas a queued reply
// is used once. ChooseReply calls a copy, so state held by value inside the handler does not carry
// over between requests; capture references for that.
void ScriptedServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t ScriptedServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Counts from the server's start, not from this call, so it returns at once when enough requests
// have already arrived.
bool ScriptedServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void ScriptedServer::CountClosed() {
  std::lock_guard lock(mutex_);
  ++closed_;
  changed_.notify_all();
}

bool ScriptedServer::WaitForClosedConnections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_ >= count; });
}

int ScriptedServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// The lock is released before the join, because the server thread needs the mutex to see the flag.
// Must not be called from a handler, where the thread would be joining itself.
void ScriptedServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ScriptedServer::Stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

// Other events notify changed_ as well; the predicate makes the wait go on through those. With a
// duration of 0 this is only a check of the stop flag.
bool ScriptedServer::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  if (duration.count() > 0) changed_.wait_for(lock, duration, [&] { return stop_; });
  return !stop_;
}

void ScriptedServer::Serve() {
  while (!Stopping()) {
    // After a reply closed the listener the thread idles here until Stop(), pausing so that it
    // does not spin.
    if (!listener_.valid()) {
      Pause(kSlice);
      continue;
    }
    LoopbackSocket connection = listener_.Accept(kSlice);
    if (!connection.valid()) continue;
    int index;
    {
      std::lock_guard lock(mutex_);
      index = connections_++;
    }
    ServeConnection(std::move(connection), index);
  }
}

void ScriptedServer::ServeConnection(LoopbackSocket connection, int index) {
  // Lives as long as the connection, so bytes received beyond one request are kept for the next.
  std::string buffer;
  for (;;) {
    RecordedRequest request;
    if (!ReadRequest(connection, buffer, index, request)) return;
    const Reply reply = ChooseReply(request);
    // Leaving here skips CountClosed: a failed send or a stop is not counted as a connection
    // closed after a reply.
    if (!SendReply(connection, reply) || !Pause(reply.stall)) return;
    // The listener goes first, so that a client seeing the end of this
    // connection already finds the port refused.
    if (reply.stop_listening) listener_.Close();
    if (reply.ending == Reply::Ending::kReset) {
      connection.Reset();
      CountClosed();
      return;
    }
    if (reply.ending == Reply::Ending::kClose) {
      // Closed before it is counted, so whoever waits in WaitForClosedConnections wakes when the
      // close has been done.
      connection.Close();
      CountClosed();
      return;
    }
    // Kept open: the next request comes here, unless the client opens a new
    // connection instead, which then takes this one's place.
    for (;;) {
      if (Stopping()) return;
      // The next request, or its beginning, came along with the previous one; waiting on the
      // socket could miss it.
      if (!buffer.empty()) break;
      const int ready = LoopbackSocket::WaitReadable({&connection, &listener_}, kSlice);
      if (ready == 0) break;
      if (ready == 1) {
        LoopbackSocket next = listener_.Accept(0ms);
        if (!next.valid()) continue;
        connection = std::move(next);
        buffer.clear();
        std::lock_guard lock(mutex_);
        // Later requests are recorded under the new connection's number. The replaced connection
        // does not add to closed_.
        index = connections_++;
        break;
      }
    }
  }
}

bool ScriptedServer::ReadRequest(LoopbackSocket& connection, std::string& buffer, int index,
                                 RecordedRequest& request) {
  bool complete = false;
  bool answer = false;
  size_t length = 0;
  Clock::time_point last_data = Clock::now();
  for (;;) {
    if (!buffer.empty() && !LooksLikeHttp(buffer)) {
      length = buffer.size();
      answer = true;
      break;
    }
    if (const std::optional<HeaderEnd> end = FindHeaderEnd(buffer)) {
      // With "POST /up HTTP/1.0" and "Content-Length: 3", each ended by CR LF, the head is 36
      // bytes long, the body starts at 40 and 43 bytes are needed. At 42 the loop reads on; at 45
      // the last 2 stay in buffer.
      const size_t needed = end->body_start + ContentLength(std::string_view(buffer).substr(0, end->head_length));
      if (buffer.size() >= needed) {
        length = needed;
        complete = answer = true;
        break;
      }
    }
    // length is still 0 here, so a request half read when the server stops is not recorded.
    if (Stopping()) break;
    const auto result = connection.Receive(buffer, kSlice);
    if (result == LoopbackSocket::ReceiveResult::kData) {
      last_data = Clock::now();
      continue;
    }
    // The limit runs from the last data received, not from the start, so a slow but steady client
    // is not dropped. Any other result ends the reading at once.
    if (result == LoopbackSocket::ReceiveResult::kTimedOut && Clock::now() - last_data < kRequestIdleLimit) continue;
    length = buffer.size();
    break;
  }
  if (length == 0) return false;
  request = ParseRecordedRequest(buffer.substr(0, length), complete);
  request.connection = index;
  buffer.erase(0, length);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is chosen, so a client that has its answer can already find the
    // request in Requests(). Partial requests are recorded too, though not answered.
    requests_.push_back(request);
  }
  changed_.notify_all();
  return answer;
}

Reply ScriptedServer::ChooseReply(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      Reply reply = std::move(queue_.front());
      queue_.pop_front();
      return reply;
    }
    // Copied so that it runs without the lock; a handler may then call Requests() or Enqueue() on
    // this server without blocking itself.
    handler = handler_;
  }
  if (!handler) return Reply::Response("HTTP/1.0 500 No scripted reply", {}, "");
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return Reply::Response("HTTP/1.0 500 Handler failed", {}, e.what());
  }
}

bool ScriptedServer::SendReply(LoopbackSocket& connection, const Reply& reply) {
  // Handled apart because pieces of size 0 would never use up the bytes.
  if (reply.piece_size == 0) return connection.SendAll(reply.bytes, kSendLimit);
  std::string_view rest(reply.bytes);
  bool first = true;
  while (!rest.empty()) {
    // Pauses only between pieces: 10 bytes in pieces of 4 go out as 4, 4 and 2 with two pauses. A
    // stop during a pause abandons the rest.
    if (!first && !Pause(reply.pace)) return false;
    first = false;
    const std::string_view piece = rest.substr(0, reply.piece_size);
    if (!connection.SendAll(piece, kSendLimit)) return false;
    rest.remove_prefix(piece.size());
  }
  return true;
}

}  // namespace tolva
