// The network of the round-trip benchmark in scripts/bench: a TCP proxy on
// loopback that hands every byte on to the target port on 127.0.0.1 a fixed
// delay after it arrived, in each direction, so that a round trip takes twice
// the delay. A new connection costs one round trip before its first byte
// goes on, as the handshake of a real connection does: the system completes
// the handshake on loopback at once, so the proxy holds the client's first
// bytes for that round trip. Ends of the stream are handed on with the same
// delay.
//
//   tolva_delay_proxy --target PORT [--delay-ms MS] [--max-seconds S]
//
// Prints "listening on 127.0.0.1:PORT" first; at the end (SIGTERM, SIGINT or
// --max-seconds, 120 by default) "connections: N", the connections accepted.
// Exit code 2 on a bad command line, 1 when it cannot listen.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> stop_requested{false};

void OnSignal(int) { stop_requested = true; }

// Both sockets of one proxied connection; closed when both directions are done.
struct Connection {
  int client = -1;
  int server = -1;
  ~Connection() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the end of the stream
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

timespec Timeout(Clock::duration wait) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(wait, Clock::duration::zero()));
  return {static_cast<time_t>(ns.count() / 1000000000), static_cast<long>(ns.count() % 1000000000)};
}

// Hands what arrives on from to to, each piece delay after it arrived and
// not before open_at + delay; then the end of the stream.
void Pump(std::shared_ptr<Connection> connection, int from, int to, Clock::time_point open_at,
          Clock::duration delay) {
  std::deque<Chunk> queue;
  bool ended = false;
  char buffer[65536];
  for (;;) {
    Clock::time_point now = Clock::now();
    while (!queue.empty() && queue.front().due <= now) {
      if (queue.front().bytes.empty()) {
        shutdown(to, SHUT_WR);
        return;
      }
      if (!WriteAll(to, queue.front().bytes)) {
        shutdown(from, SHUT_RD);
        return;
      }
      queue.pop_front();
      now = Clock::now();
    }
    if (stop_requested) return;
    const Clock::duration wait = queue.empty() ? std::chrono::milliseconds(100) : queue.front().due - now;
    const timespec timeout = Timeout(wait);
    if (ended) {
      nanosleep(&timeout, nullptr);
      continue;
    }
    pollfd readable{from, POLLIN, 0};
    if (ppoll(&readable, 1, &timeout, nullptr) <= 0) continue;
    const ssize_t n = recv(from, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    const Clock::time_point due = std::max(Clock::now(), open_at) + delay;
    if (n > 0) {
      queue.push_back({due, std::string(buffer, static_cast<size_t>(n))});
    } else {
      queue.push_back({due, std::string()});
      ended = true;
    }
  }
}

int ConnectTarget(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

constexpr char kUsage[] = "Usage: tolva_delay_proxy --target PORT [--delay-ms MS] [--max-seconds S]\n";

}  // namespace

int main(int argc, char** argv) {
  int target = 0;
  long delay_ms = 10;
  long max_seconds = 120;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 == argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const long value = std::strtol(argv[++i], nullptr, 10);
    if (arg == "--target") {
      target = static_cast<int>(value);
    } else if (arg == "--delay-ms") {
      delay_ms = value;
    } else if (arg == "--max-seconds") {
      max_seconds = value;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (target <= 0 || target > 65535 || delay_ms < 0 || max_seconds <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "tolva_delay_proxy: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
  std::fflush(stdout);

  const Clock::duration delay = std::chrono::milliseconds(delay_ms);
  const Clock::time_point end = Clock::now() + std::chrono::seconds(max_seconds);
  long connections = 0;
  while (!stop_requested && Clock::now() < end) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) continue;
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    const Clock::time_point accepted = Clock::now();
    auto connection = std::make_shared<Connection>();
    connection->client = client;
    connection->server = ConnectTarget(target);
    if (connection->server < 0) continue;  // the client sees its connection closed
    ++connections;
    NoDelay(connection->client);
    NoDelay(connection->server);
    // The client's bytes wait for the round trip of the handshake.
    std::thread(Pump, connection, connection->client, connection->server, accepted + 2 * delay, delay).detach();
    std::thread(Pump, connection, connection->server, connection->client, accepted, delay).detach();
  }
  std::printf("connections: %ld\n", connections);
  std::fflush(stdout);
  return 0;
}
