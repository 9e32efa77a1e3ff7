#include "tests/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/errors.h"

namespace tolva {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A deadline already past gives 0, since poll takes a negative timeout as a wait without end. Part
// milliseconds are cut off: 1.9 ms left gives 1.
int PollMilliseconds(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for events on one descriptor until deadline; retries on EINTR.
// Returns the revents, 0 on timeout, -1 on failure.
int PollOne(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    // The time left is worked out anew on each pass, so interrupting signals cannot stretch the
    // wait.
    int n = ::poll(&entry, 1, PollMilliseconds(deadline));
    if (n > 0) return entry.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

[[noreturn]] void RaiseSocketFailure(const std::string& what, int error_number) {
  throw Exception(what + ": " + SystemErrorText(error_number));
}

}  // namespace

LoopbackSocket::~LoopbackSocket() { Close(); }

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    // Gives up the descriptor held so far, which would otherwise leak; the self-assignment test
    // keeps this from closing the one being moved.
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LoopbackSocket LoopbackSocket::Listen(uint16_t port, int backlog) {
  const std::string what = "Cannot listen on 127.0.0.1:" + std::to_string(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) RaiseSocketFailure(what, errno);
  // From here the object owns fd, so each throw below also closes it.
  LoopbackSocket socket(fd);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = LoopbackAddress(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) RaiseSocketFailure(what, errno);
  if (::listen(fd, backlog) != 0) RaiseSocketFailure(what, errno);
  // A connection reported by poll can be gone before it is accepted; a blocking accept would then
  // wait past its timeout.
  SetNonBlocking(fd);
  return socket;
}

LoopbackSocket LoopbackSocket::Connect(uint16_t port, std::chrono::milliseconds timeout) {
  const std::string what = "Cannot connect to 127.0.0.1:" + std::to_string(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) RaiseSocketFailure(what, errno);
  LoopbackSocket socket(fd);
  SetNonBlocking(fd);
  sockaddr_in address = LoopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
  // EINPROGRESS is the normal answer of a non-blocking connect: the handshake goes on, and the
  // socket turns writable when it ends.
  if (errno != EINPROGRESS) RaiseSocketFailure(what, errno);
  int events = PollOne(fd, POLLOUT, Clock::now() + timeout);
  if (events == 0) RaiseSocketFailure(what, ETIMEDOUT);
  if (events < 0) RaiseSocketFailure(what, errno);
  // Writable means only that the attempt is over. SO_ERROR tells how it ended, 0 for connected, or
  // for instance ECONNREFUSED.
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) RaiseSocketFailure(what, error);
  return socket;
}

// Returns the place in the argument list of the first socket with an event, or -1 on timeout or
// failure. Null and closed sockets are skipped but still counted: for {null, a, b} with only b
// ready, entries[1] maps to position 2.
int LoopbackSocket::WaitReadable(std::initializer_list<const LoopbackSocket*> sockets,
                                 std::chrono::milliseconds timeout) {
  std::vector<pollfd> entries;
  std::vector<int> positions;
  int position = 0;
  for (const LoopbackSocket* socket : sockets) {
    if (socket != nullptr && socket->valid()) {
      entries.push_back(pollfd{static_cast<int>(socket->fd_), POLLIN, 0});
      positions.push_back(position);
    }
    ++position;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int n = ::poll(entries.data(), entries.size(), PollMilliseconds(deadline));
    if (n > 0) break;
    if (n == 0 || errno != EINTR) return -1;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // Any event counts, including a hang-up or error that was not asked for, so the caller's next
    // read finds it.
    if (entries[i].revents != 0) return positions[i];
  }
  return -1;
}

// Tells which port the system chose after listening on port 0; 0 means the query failed, as on a
// closed socket.
uint16_t LoopbackSocket::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

LoopbackSocket LoopbackSocket::Accept(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return LoopbackSocket(fd);
    // ECONNABORTED concerns only a client that left while queued, so the wait goes on for the next
    // one.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) return {};
    if (Clock::now() >= deadline) return {};
    if (PollOne(fd_, POLLIN, deadline) <= 0) return {};
  }
}

// Appends one chunk of at most 16384 bytes to out and returns, so a longer message takes several
// calls. Data already there is delivered even with a zero timeout.
LoopbackSocket::ReceiveResult LoopbackSocket::Receive(std::string& out, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      return ReceiveResult::kData;
    }
    if (n == 0) return ReceiveResult::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReceiveResult::kFailed;
    int events = PollOne(fd_, POLLIN, deadline);
    if (events == 0) return ReceiveResult::kTimedOut;
    if (events < 0) return ReceiveResult::kFailed;
  }
}

bool LoopbackSocket::SendAll(std::string_view bytes, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      // The kernel may take only part: if 4 of 10 bytes went, the next pass sends the other 6. One
      // deadline covers all passes.
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (PollOne(fd_, POLLOUT, deadline) <= 0) return false;
  }
  return true;
}

void LoopbackSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void LoopbackSocket::Reset() {
  if (fd_ >= 0) {
    // Lingering for zero seconds makes close drop unsent data and reset the connection, so the
    // peer sees an error instead of an orderly end.
    linger abort_on_close{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }
  Close();
}

}  // namespace tolva
