#include "net/http_errors.h"

#include <cerrno>

namespace tolva {

namespace {

std::string Seconds(long seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

const char kConnectionClosedMessage[] = "Connection Closed Gracefully.";

std::string SocketErrorMessage(int error_number) {
  return "Socket Error # " + std::to_string(error_number) + "\r\n" + SystemErrorText(error_number);
}

std::string ConnectTimeoutMessage(long seconds) {
  return "Connect timed out: no connection to the server within the connect time limit of " +
         Seconds(seconds) + " (ConnectTimeout)";
}

std::string ResponseTimeoutMessage(long seconds) {
  return "Read timed out: the server's answer stalled for the response time limit of " + Seconds(seconds) +
         " (ResponseTimeout)";
}

ESocketError::ESocketError(int error_number)
    : Exception(SocketErrorMessage(error_number)), error_number_(error_number) {}

bool PostNeverSent(const std::exception& failure) {
  const auto* socket_error = dynamic_cast<const ESocketError*>(&failure);
  if (socket_error == nullptr) return false;
  int error_number = socket_error->ErrorNumber();
  return error_number == ECONNREFUSED || error_number == EHOSTUNREACH || error_number == ENETUNREACH;
}

EConnectionClosed::EConnectionClosed() : Exception(kConnectionClosedMessage) {}

}  // namespace tolva
