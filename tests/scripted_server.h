#pragma once

// A loopback HTTP server for tests: listens on 127.0.0.1, records every
// request as it arrived, and answers each one with a scripted Reply. One
// thread, every wait bounded; the destructor stops and joins it. It knows
// nothing of the order protocol: ScriptedOrderServer puts that on top.
//
//   ScriptedServer server;
//   server.Enqueue(Reply::Text("resultcode=1"));
//   client->Post(server.Url("/tolva/up"), fields);
//   EXPECT_EQ(server.Requests()[0].Field("username"), "dealer");

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/loopback_socket.h"

namespace tolva {

// One request as the server received it.
struct RecordedRequest {
  std::string raw;           // every byte of the request, header and body
  std::string request_line;  // without its line end
  std::string method;        // the request line's parts, split at its spaces
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order; names as sent, values trimmed
  std::string body;                                          // as sent
  // The body read as a form: split at "&" and at each part's first "=",
  // names and values decoded ("%XX" and "+" for space), in order.
  std::vector<std::pair<std::string, std::string>> fields;
  int connection = 0;     // which accepted connection it came on, counting from 0
  bool complete = false;  // false when the client stopped before the end, or sent no HTTP at all

  // The first header of that name in any letter case.
  std::optional<std::string> Header(std::string_view name) const;
  // How many headers of that name (any letter case) arrived.
  size_t HeaderCount(std::string_view name) const;
  // The first field of that name (exact), or nothing.
  std::optional<std::string> Field(std::string_view name) const;
};

// Parses the bytes of one request (header and, when complete, its body).
RecordedRequest ParseRecordedRequest(std::string raw, bool complete);

// Decodes "%XX" and "+" (space); a "%" without two hex digits stays as it is.
std::string DecodeFormComponent(std::string_view text);

// How the server answers one request.
struct Reply {
  enum class Ending {
    kClose,     // close the connection normally
    kKeepOpen,  // wait for the next request on the same connection
    kReset,     // close so that the client sees a reset
  };

  std::string bytes;                     // sent as they stand, may be empty
  size_t piece_size = 0;                 // > 0: send in pieces of that size ...
  std::chrono::milliseconds pace{0};     // ... with this pause before each further piece
  std::chrono::milliseconds stall{0};    // pause after sending, before the ending
  Ending ending = Ending::kClose;
  bool stop_listening = false;           // after the ending, refuse every further connection

  // A full response, byte for byte, then close.
  static Reply Raw(std::string bytes);
  // status_line (without line end), the headers ("Name: value") and a
  // Content-Length of the body, then the body; then close.
  static Reply Response(std::string status_line, std::vector<std::string> headers, std::string body);
  // "HTTP/1.0 200 OK" with a text body and its length; then close.
  static Reply Text(std::string body);
  // As Text, with "Connection: keep-alive", and the connection stays open.
  static Reply KeepAliveText(std::string body);
  // Reads the request, then closes without a byte of answer.
  static Reply CloseWithoutAnswer();
  // Sends nothing for duration (or until the server stops), then closes.
  static Reply StallThenClose(std::chrono::milliseconds duration);
  // A 200 header announcing the whole body, then only its first `sent` bytes; then close.
  static Reply Truncated(std::string body, size_t sent);
  // Reads the request and resets the connection.
  static Reply ResetConnection();

  // Modifiers, for chaining: Reply::Raw(...).KeepOpen().
  Reply KeepOpen() &&;
  Reply InPieces(size_t size, std::chrono::milliseconds pause) &&;
  Reply StallAfter(std::chrono::milliseconds duration) &&;
  Reply ThenStopListening() &&;
};

class ScriptedServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listens on 127.0.0.1:port (0: any free port) and starts serving at once.
  // Raises tolva::Exception when the port cannot be bound.
  explicit ScriptedServer(uint16_t port = 0);
  ~ScriptedServer();  // Stop()
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path (which should begin with "/").
  std::string Url(std::string_view path = "/") const;

  // Answers: queued replies first, in order, one per request; then the
  // handler; with neither, "HTTP/1.0 500 No scripted reply". The handler runs
  // on the server's thread.
  void Enqueue(Reply reply);
  void SetHandler(Handler handler);

  // Copies of what arrived so far, in order of arrival.
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until count requests have arrived; false when timeout passed first.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // How many connections the server accepted.
  int ConnectionCount() const;
  // Waits until the server has closed (or reset) count connections after a reply.
  bool WaitForClosedConnections(int count, std::chrono::milliseconds timeout) const;

  // Stops serving and joins the thread, within a bounded time (a stall or a
  // kept-open connection ends at once). Later calls do nothing.
  void Stop();

 private:
  void Serve();
  void ServeConnection(LoopbackSocket connection, int index);
  // Reads one request from the connection (buffer holds bytes already
  // received), records it, and tells whether to answer it: false when nothing
  // or only part of a request arrived before the client closed, the time ran
  // out or the server stopped.
  bool ReadRequest(LoopbackSocket& connection, std::string& buffer, int index, RecordedRequest& request);
  Reply ChooseReply(const RecordedRequest& request);
  bool SendReply(LoopbackSocket& connection, const Reply& reply);
  // Sleeps for duration unless stopped first; false when stopped.
  bool Pause(std::chrono::milliseconds duration);
  bool Stopping() const;
  void CountClosed();

  LoopbackSocket listener_;
  uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stop_ = false;
  std::deque<Reply> queue_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  int closed_ = 0;

  std::thread thread_;
};

}  // namespace tolva
