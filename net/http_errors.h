#pragma once

#include <string>

#include "platform/errors.h"

namespace tolva {

// The failures of a form post. Callers use nothing but what(); the classes
// keep their own names for the last-resort report.

// The server answered, but not with a success: what() is the status line as
// received, without its line end.
class EHttpStatusError : public Exception {
 public:
  EHttpStatusError(const std::string& status_line, int status_code)
      : Exception(status_line), status_code_(status_code) {}
  // The status code, or 0 when the status line carries no number.
  int StatusCode() const { return status_code_; }
  const char* ClassName() const override { return "EHttpStatusError"; }

 private:
  int status_code_;
};

// A failure of the connection itself: "Socket Error # <errno>" CR LF and the
// system's text for it, e.g. "Socket Error # 111\r\nConnection refused".
class ESocketError : public Exception {
 public:
  explicit ESocketError(int error_number);
  int ErrorNumber() const { return error_number_; }
  const char* ClassName() const override { return "ESocketError"; }

 private:
  int error_number_;
};

// The server closed the connection before its answer was complete:
// "Connection Closed Gracefully.".
class EConnectionClosed : public Exception {
 public:
  EConnectionClosed();
  const char* ClassName() const override { return "EConnectionClosed"; }
};

// One of the two time limits of a post ran out; what() names the limit and
// its seconds.
class ETimeoutError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ETimeoutError"; }
};

// Any other failure of a post (address, name lookup, TLS, certificate):
// what() is the transfer library's own text.
class ETransferError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ETransferError"; }
};

// True only when the failure of a post is known to have happened before any
// byte of the request reached the server, on every attempt (connection refused,
// host not found, TLS handshake or certificate failure, connect timeout): the
// server cannot have the request. Any other failure, and any exception that is
// not a post's, gives false.
bool PostNeverSent(const std::exception& failure);

std::string SocketErrorMessage(int error_number);
extern const char kConnectionClosedMessage[];  // "Connection Closed Gracefully."
std::string ConnectTimeoutMessage(long seconds);
std::string ResponseTimeoutMessage(long seconds);

}  // namespace tolva
