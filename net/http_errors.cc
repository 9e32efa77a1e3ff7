#include "net/http_errors.h"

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

EConnectionClosed::EConnectionClosed() : Exception(kConnectionClosedMessage) {}

}  // namespace tolva
