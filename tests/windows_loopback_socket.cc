// LoopbackSocket on Windows Sockets: the same loopback-only sockets, with
// WSAPoll for the bounded waits.
#include "platform/windows_api.h"

#include <ws2tcpip.h>

#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "tests/loopback_socket.h"

namespace tolva {

namespace {

using Clock = std::chrono::steady_clock;

// Winsock calls fail until WSAStartup has run in the process. NewSocket calls this first, and
// call_once makes it happen a single time even when several threads open sockets together.
void StartSocketsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// The class keeps the handle as a signed integer so that -1 can mean "no socket"; converted back,
// -1 is INVALID_SOCKET.
SOCKET AsSocket(std::intptr_t fd) { return static_cast<SOCKET>(fd); }

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Rounds down to whole milliseconds: 250.9 ms left gives 250. A deadline already past gives 0,
// because a negative timeout would make WSAPoll wait without end.
int PollMilliseconds(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Returns the revents, 0 on timeout, -1 on failure.
int PollOne(SOCKET socket, short events, Clock::time_point deadline) {
  WSAPOLLFD entry{socket, events, 0};
  int n = ::WSAPoll(&entry, 1, PollMilliseconds(deadline));
  // The revents can hold POLLERR or POLLHUP without the event asked for, so a positive result
  // means only that the next socket call will not have to wait.
  if (n > 0) return entry.revents;
  return n == 0 ? 0 : -1;
}

void SetNonBlocking(SOCKET socket) {
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
}

[[noreturn]] void RaiseSocketFailure(const std::string& what, int error_number) {
  throw Exception(what + ": " + SystemErrorText(error_number));
}

// The handle is not inheritable: a child process that held a copy would keep the port or
// connection open after Close.
std::intptr_t NewSocket(const std::string& what) {
  StartSocketsOnce();
  SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) RaiseSocketFailure(what, ::WSAGetLastError());
  return static_cast<std::intptr_t>(socket);
}

}  // namespace

LoopbackSocket::~LoopbackSocket() { Close(); }

// The source is left at -1, so its destructor does not close the handle that now belongs to the
// new object.
LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LoopbackSocket LoopbackSocket::Listen(uint16_t port, int backlog) {
  const std::string what = "Cannot listen on 127.0.0.1:" + std::to_string(port);
  // From here the object owns the handle, so a failure raised below closes it on the way out.
  LoopbackSocket socket(NewSocket(what));
  SOCKET s = AsSocket(socket.fd_);
  // Windows lets SO_REUSEADDR take a port that another socket listens on;
  // exclusive use is the safe equivalent of the POSIX option.
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address = LoopbackAddress(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) RaiseSocketFailure(what, ::WSAGetLastError());
  if (::listen(s, backlog) != 0) RaiseSocketFailure(what, ::WSAGetLastError());
  // Accept relies on this: it calls accept first and polls only when nothing is queued.
  SetNonBlocking(s);
  return socket;
}

LoopbackSocket LoopbackSocket::Connect(uint16_t port, std::chrono::milliseconds timeout) {
  const std::string what = "Cannot connect to 127.0.0.1:" + std::to_string(port);
  LoopbackSocket socket(NewSocket(what));
  SOCKET s = AsSocket(socket.fd_);
  SetNonBlocking(s);
  sockaddr_in address = LoopbackAddress(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
  // On a non-blocking socket WSAEWOULDBLOCK means that the connection is under way, where POSIX
  // says EINPROGRESS.
  if (::WSAGetLastError() != WSAEWOULDBLOCK) RaiseSocketFailure(what, ::WSAGetLastError());
  int events = PollOne(s, POLLOUT, Clock::now() + timeout);
  // A poll that times out sets no error of its own, so the error is named here.
  if (events == 0) RaiseSocketFailure(what, WSAETIMEDOUT);
  if (events < 0) RaiseSocketFailure(what, ::WSAGetLastError());
  // A refused connection can end the wait as well as an established one; SO_ERROR tells the two
  // apart, with 0 for success.
  int error = 0;
  int length = sizeof error;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
  if (error != 0) RaiseSocketFailure(what, error);
  return socket;
}

int LoopbackSocket::WaitReadable(std::initializer_list<const LoopbackSocket*> sockets,
                                 std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> entries;
  // Null and closed sockets are not polled, so an entry's index can differ from its place in the
  // list. For {nullptr, a, b} the entries are a and b and positions is {1, 2}; when b is readable,
  // the result is 2.
  std::vector<int> positions;
  int position = 0;
  for (const LoopbackSocket* socket : sockets) {
    if (socket != nullptr && socket->valid()) {
      entries.push_back(WSAPOLLFD{AsSocket(socket->fd_), POLLIN, 0});
      positions.push_back(position);
    }
    ++position;
  }
  // WSAPoll does not take an empty array, so the time is slept away here. A caller that waits in a
  // loop thus keeps its pace.
  if (entries.empty()) {
    ::Sleep(static_cast<DWORD>(timeout.count()));
    return -1;
  }
  int n = ::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), static_cast<int>(timeout.count()));
  if (n <= 0) return -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    // When several are ready, the first in the caller's order wins. An error or hang-up counts as
    // readable too, and the read that follows reveals it.
    if (entries[i].revents != 0) return positions[i];
  }
  return -1;
}

// Gives the port the system chose after Listen(0), in host byte order, or 0 when the socket has no
// address to report.
uint16_t LoopbackSocket::LocalPort() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(AsSocket(fd_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

LoopbackSocket LoopbackSocket::Accept(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    SOCKET accepted = ::accept(AsSocket(fd_), nullptr, nullptr);
    if (accepted != INVALID_SOCKET) {
      SetNonBlocking(accepted);
      return LoopbackSocket(static_cast<std::intptr_t>(accepted));
    }
    int error = ::WSAGetLastError();
    // WSAECONNRESET means that a queued peer gave up before it was accepted; the listener itself
    // still works, so the loop goes on to the next one.
    if (error != WSAEWOULDBLOCK && error != WSAECONNRESET && error != WSAEINTR) return {};
    // Without this check a steady row of such peers could keep the loop going past the deadline.
    if (Clock::now() >= deadline) return {};
    if (PollOne(AsSocket(fd_), POLLIN, deadline) <= 0) return {};
  }
}

// Appends what a single recv yields, at most 16384 bytes, and keeps what out already holds. It
// reads before it polls, so data already there is returned even with a timeout of zero.
LoopbackSocket::ReceiveResult LoopbackSocket::Receive(std::string& out, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  char buffer[16384];
  for (;;) {
    int n = ::recv(AsSocket(fd_), buffer, sizeof buffer, 0);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      return ReceiveResult::kData;
    }
    if (n == 0) return ReceiveResult::kClosed;
    int error = ::WSAGetLastError();
    if (error == WSAEINTR) continue;
    if (error != WSAEWOULDBLOCK) return ReceiveResult::kFailed;
    int events = PollOne(AsSocket(fd_), POLLIN, deadline);
    if (events == 0) return ReceiveResult::kTimedOut;
    if (events < 0) return ReceiveResult::kFailed;
  }
}

bool LoopbackSocket::SendAll(std::string_view bytes, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // send takes its length as an int, so a large view goes in pieces of at most 1 MiB: 2.5 MiB
    // needs at least three calls. Fewer bytes may be taken than offered, and only those are
    // dropped from the view.
    int chunk = bytes.size() > (1u << 20) ? (1 << 20) : static_cast<int>(bytes.size());
    int n = ::send(AsSocket(fd_), bytes.data(), chunk, 0);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    int error = ::WSAGetLastError();
    if (error == WSAEINTR) continue;
    if (error != WSAEWOULDBLOCK) return false;
    // The deadline covers the whole view and is looked at only when the send buffer is full. On
    // false, part of the bytes may already have gone out.
    if (PollOne(AsSocket(fd_), POLLOUT, deadline) <= 0) return false;
  }
  return true;
}

void LoopbackSocket::Close() {
  if (fd_ >= 0) {
    ::closesocket(AsSocket(fd_));
    // Makes a second Close, such as the destructor's, do nothing instead of closing a handle the
    // system may have given out again.
    fd_ = -1;
  }
}

void LoopbackSocket::Reset() {
  if (fd_ >= 0) {
    // Lingering switched on with zero seconds makes closesocket drop unsent data and send a reset,
    // so the peer sees a broken connection rather than an orderly end.
    linger abort_on_close{1, 0};
    ::setsockopt(AsSocket(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                 sizeof abort_on_close);
  }
  Close();
}

}  // namespace tolva
