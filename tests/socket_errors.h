#pragma once

// A refused connection in the system's own words: errno 111 here, the
// Windows Sockets code 10061 (WSAECONNREFUSED) on Windows.

#include <cerrno>
#include <string>

#include "net/http_errors.h"
#include "server/transport_text.h"

namespace tolva::testing {

#ifdef _WIN32
inline constexpr int kConnectionRefused = 10061;
#else
inline constexpr int kConnectionRefused = ECONNREFUSED;
#endif

// "Socket Error # 111" CR LF "Connection refused", as the exception says it.
inline std::string RefusedConnectionMessage() { return SocketErrorMessage(kConnectionRefused); }
// The same on one line, as the log and the status file show it.
inline std::string RefusedConnectionLine() { return FlattenMessage(RefusedConnectionMessage()); }

}  // namespace tolva::testing
