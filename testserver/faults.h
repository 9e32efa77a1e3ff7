#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "testserver/endpoints.h"

namespace tolva::testserver {

// How a fault switch answers the request it hits. Only kStoreDrop lets the
// request take effect; every other kind leaves the server's state alone.
enum class FaultKind {
  kStatus500,    // HTTP status 500 with a short body
  kGarbage,      // status 200 with a body that is no response text
  kStall,        // no answer for the stall time, then the connection is closed
  kClose,        // status line and header, then the connection is closed
  kRefuse,       // a regular failure answer (resultcode 0, sourceflag 3)
  kStoreDrop,    // handled as usual, state and all; then the connection is
                 // closed before any byte of the answer
  kUnavailable,  // HTTP status 503 with "Retry-After: 1"
  kTooMany,      // HTTP status 429 with "Retry-After: 1"
};

std::string_view FaultKindName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(std::string_view name);
// Every kind's name, for messages: "status500, garbage, ... or too-many".
std::string FaultKindNameList();

// The first posts to the endpoints, whatever the endpoint, answered as by a
// maintenance page or a rate limit in front of the order server: they never
// reach it, so they change nothing and are not counted as its requests.
struct Maintenance {
  int posts = 0;                             // 0: none
  FaultKind kind = FaultKind::kUnavailable;  // kUnavailable or kTooMany
  bool operator==(const Maintenance&) const = default;
};

// Which request of which endpoint a fault switch hits. Requests are counted
// per endpoint from 1 since the server started, whatever their outcome, except
// the posts that the maintenance answers.
class FaultPlan {
 public:
  // False when that request already has a fault.
  bool Add(Endpoint endpoint, int request_number, FaultKind kind);
  std::optional<FaultKind> For(Endpoint endpoint, int request_number) const;
  void SetMaintenance(Maintenance maintenance) { maintenance_ = maintenance; }
  const Maintenance& maintenance() const { return maintenance_; }
  bool empty() const { return faults_.empty() && maintenance_.posts == 0; }

 private:
  std::map<std::pair<Endpoint, int>, FaultKind> faults_;
  Maintenance maintenance_;
};

}  // namespace tolva::testserver
