#pragma once

#include <cstddef>
#include <string>

#include "platform/errors.h"

namespace tolva {

// The failures of a form post. Callers use nothing but what() and, through
// PostNeverSent, whether the server can have the request; the classes keep
// their own names for the last-resort report.

// How far a failed post got: whether any byte of its request can have
// reached the server on any of its attempts.
enum class PostStage {
  kBeforeRequest,  // no attempt got as far as sending its request
  kRequestSent,    // some attempt began to send: the server may have it
};

// The common base of every failure that a post, or a connection check, raises.
class EPostError : public Exception {
 public:
  EPostError(const std::string& message, PostStage stage) : Exception(message), stage_(stage) {}
  PostStage Stage() const { return stage_; }
  const char* ClassName() const override { return "EPostError"; }

 private:
  PostStage stage_;
};

// The server answered, but not with a success: what() is the status line as
// received, without its line end.
class EHttpStatusError : public EPostError {
 public:
  EHttpStatusError(const std::string& status_line, int status_code)
      : EPostError(status_line, PostStage::kRequestSent), status_code_(status_code) {}
  // The status code, or 0 when the status line carries no number.
  int StatusCode() const { return status_code_; }
  const char* ClassName() const override { return "EHttpStatusError"; }

 private:
  int status_code_;
};

// A failure of the connection itself: "Socket Error # <errno>" CR LF and the
// system's text for it, e.g. "Socket Error # 111\r\nConnection refused".
class ESocketError : public EPostError {
 public:
  ESocketError(int error_number, PostStage stage);
  // As a first attempt's failure: a refused or unreachable connection comes
  // before the request, any other error after it.
  explicit ESocketError(int error_number);
  int ErrorNumber() const { return error_number_; }
  const char* ClassName() const override { return "ESocketError"; }

 private:
  int error_number_;
};

// The server closed the connection before its answer was complete:
// "Connection Closed Gracefully.".
class EConnectionClosed : public EPostError {
 public:
  EConnectionClosed();
  const char* ClassName() const override { return "EConnectionClosed"; }
};

// One of the time limits of a post ran out; what() names the limit and its
// seconds.
class ETimeoutError : public EPostError {
 public:
  using EPostError::EPostError;
  const char* ClassName() const override { return "ETimeoutError"; }
};

// The answer is larger than the client accepts (MaxResponseBytes); what()
// gives the limit. The transfer stopped as soon as the limit was passed.
class EResponseTooLarge : public EPostError {
 public:
  explicit EResponseTooLarge(const std::string& message) : EPostError(message, PostStage::kRequestSent) {}
  const char* ClassName() const override { return "EResponseTooLarge"; }
};

// Any other failure of a post (address, name lookup, TLS, certificate):
// what() is the transfer library's own text.
class ETransferError : public EPostError {
 public:
  using EPostError::EPostError;
  const char* ClassName() const override { return "ETransferError"; }
};

// True only when the failure of a post happened before any byte of the
// request could reach the server, on every attempt (connection refused, host
// not found, TLS handshake or certificate failure, connect timeout): the
// server cannot have the request. Any other failure, and any exception that
// is not a post's, gives false.
bool PostNeverSent(const std::exception& failure);
// True when the server answered that it takes no request now (503 Service
// Unavailable, 429 Too Many Requests): a maintenance page or a limit, which
// answers before any application sees the request.
bool ServerTookNothing(const std::exception& failure);
// True when the request may have reached the server and no complete answer
// came back (a time-out, a reset, a close, an answer cut off at the limit):
// whether the server acted on it is unknown.
bool OutcomeUnknown(const std::exception& failure);

std::string SocketErrorMessage(int error_number);
extern const char kConnectionClosedMessage[];  // "Connection Closed Gracefully."
std::string ConnectTimeoutMessage(long seconds);
std::string ResponseTimeoutMessage(long seconds);
std::string PostTimeoutMessage(long seconds);
// A body of a success answer larger than limit bytes.
std::string ResponseTooLargeMessage(size_t limit);
// An answer's header (its lines together, or any one of them) larger than
// limit bytes.
std::string ResponseHeaderTooLargeMessage(size_t limit);

}  // namespace tolva
