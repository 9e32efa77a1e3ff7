#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "testserver/endpoints.h"
#include "testserver/faults.h"
#include "testserver/form_fields.h"
#include "testserver/journal.h"
#include "testserver/order_server.h"

namespace tolva::testserver {

// What the HTTP side sends back for one request.
struct Reply {
  int status = 200;
  std::string body;
  int retry_after_seconds = 0;     // > 0: a Retry-After header
  std::optional<FaultKind> fault;  // kStall, kClose and kStoreDrop need the connection's help
};

// The body of a garbage answer: no line of it has an '='.
std::string_view GarbageBody();

// Answers the maintenance's posts, counts the other requests per endpoint,
// applies the fault switches, lets the order server answer the rest and writes
// every request to the journal. Thread-safe: one request is handled at a time.
class Dispatcher {
 public:
  // journal may be null (no journal is written).
  Dispatcher(OrderServer& server, EndpointNames names, FaultPlan faults, Journal* journal);

  // A request on one of the eight endpoints; method is "POST" for the client.
  // connection numbers the TCP connection it came on, for the journal (0: none).
  Reply Handle(Endpoint endpoint, std::string_view method, std::string_view path,
               const Fields& fields, long long connection = 0);
  // A request on a path that is no endpoint.
  Reply Unknown(std::string_view method, std::string_view path, const Fields& fields,
                long long connection = 0);

 private:
  // Sets the status, body and fault of a fault switch's answer.
  void FaultReply(FaultKind fault, Endpoint endpoint, Reply& reply) const;
  void Record(std::optional<Endpoint> endpoint, int count, long long connection,
              std::string_view method, std::string_view path, const Fields& fields,
              const Reply& reply);

  std::mutex mutex_;
  OrderServer& server_;
  EndpointNames names_;
  FaultPlan faults_;
  Journal* journal_;
  long long seq_ = 0;
  int maintenance_posts_ = 0;  // posts the maintenance has answered so far
  std::array<int, kEndpointCount> counts_{};
};

}  // namespace tolva::testserver
