/*
 * Builds the message texts of a failed post and sorts failures for callers who must decide whether
 * to post again. The sorting rests on the stage stored in each EPostError and on its dynamic type,
 * not on the text. At most one of the three predicates holds for a failure; a plain 500 answer
 * meets none of them.
 */
#include "net/http_errors.h"

#include <cerrno>

namespace tolva {

namespace {

// Only 1 takes the singular; 0 gives "0 seconds".
std::string Seconds(long seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

// External linkage comes from the extern declaration in the header; a const array at namespace
// scope would otherwise be local to this file.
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

std::string PostTimeoutMessage(long seconds) {
  return "Read timed out: the post did not end within the post time limit of " + Seconds(seconds) +
         " (PostTimeout)";
}

std::string ResponseTooLargeMessage(size_t limit) {
  return "Answer too large: the server's answer is longer than the limit of " + std::to_string(limit) +
         " bytes (MaxResponseBytes)";
}

std::string ResponseHeaderTooLargeMessage(size_t limit) {
  return "Answer too large: the header of the server's answer is longer than the header limit of " +
         std::to_string(limit) + " bytes (MaxResponseBytes, and at most 102400 for a header)";
}

ESocketError::ESocketError(int error_number, PostStage stage)
    : EPostError(SocketErrorMessage(error_number), stage), error_number_(error_number) {}

// Any error not listed, such as ECONNRESET, counts as sent, so PostNeverSent stays false when the
// errno alone can't settle it. Where the stage is known, the two-argument constructor takes it
// directly.
ESocketError::ESocketError(int error_number)
    : ESocketError(error_number, error_number == ECONNREFUSED || error_number == EHOSTUNREACH ||
                                         error_number == ENETUNREACH
                                     ? PostStage::kBeforeRequest
                                     : PostStage::kRequestSent) {}

EConnectionClosed::EConnectionClosed() : EPostError(kConnectionClosedMessage, PostStage::kRequestSent) {}

bool PostNeverSent(const std::exception& failure) {
  // The pointer form of dynamic_cast yields null for a foreign exception, where the reference form
  // would throw.
  const auto* post_error = dynamic_cast<const EPostError*>(&failure);
  return post_error != nullptr && post_error->Stage() == PostStage::kBeforeRequest;
}

bool ServerTookNothing(const std::exception& failure) {
  const auto* status = dynamic_cast<const EHttpStatusError*>(&failure);
  return status != nullptr && (status->StatusCode() == 503 || status->StatusCode() == 429);
}

bool OutcomeUnknown(const std::exception& failure) {
  const auto* post_error = dynamic_cast<const EPostError*>(&failure);
  // A status error also carries kRequestSent, so it has to be excluded by type: the server did
  // answer.
  return post_error != nullptr && post_error->Stage() == PostStage::kRequestSent &&
         dynamic_cast<const EHttpStatusError*>(&failure) == nullptr;
}

}  // namespace tolva
