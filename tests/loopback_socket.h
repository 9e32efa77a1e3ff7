#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tolva {

// A TCP socket on the loopback interface (127.0.0.1 only), for test servers.
// Owns its descriptor; every wait is bounded by the time limit given.
class LoopbackSocket {
 public:
  enum class ReceiveResult { kData, kClosed, kTimedOut, kFailed };

  LoopbackSocket() = default;
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // Listens on 127.0.0.1:port; port 0 takes any free port (see LocalPort).
  // With backlog 0 the system queues a single connection and drops the
  // handshakes of any further ones until it is accepted.
  // Raises Exception "Cannot listen on 127.0.0.1:<port>: <reason>".
  static LoopbackSocket Listen(uint16_t port = 0, int backlog = 16);

  // Connects to 127.0.0.1:port, waiting at most timeout. Raises Exception.
  static LoopbackSocket Connect(uint16_t port, std::chrono::milliseconds timeout);

  // Waits until one of the sockets has something to read (a connection to
  // accept, bytes, or the peer's close). Returns its position in the list,
  // or -1 when the time ran out. Invalid sockets in the list are skipped.
  static int WaitReadable(std::initializer_list<const LoopbackSocket*> sockets,
                          std::chrono::milliseconds timeout);

  bool valid() const { return fd_ >= 0; }
  uint16_t LocalPort() const;

  // A listening socket's next connection, or an invalid socket when none
  // came within timeout.
  LoopbackSocket Accept(std::chrono::milliseconds timeout);

  // Appends what arrives within timeout to out (at most one read).
  ReceiveResult Receive(std::string& out, std::chrono::milliseconds timeout);

  // Sends all bytes; false when the peer is gone or timeout passed first.
  bool SendAll(std::string_view bytes, std::chrono::milliseconds timeout);

  // Closes normally (the peer reads the end of the stream). Idempotent.
  void Close();
  // Closes so that the peer sees the connection reset.
  void Reset();

 private:
  // A descriptor, or on Windows a SOCKET, which is as wide as a pointer.
  explicit LoopbackSocket(std::intptr_t fd) : fd_(fd) {}
  std::intptr_t fd_ = -1;
};

}  // namespace tolva
