#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "testserver/endpoints.h"

namespace tolva::testserver {

// How a fault switch answers the request it hits. None of them lets the
// request take effect.
enum class FaultKind {
  kStatus500,  // HTTP status 500 with a short body
  kGarbage,    // status 200 with a body that is no response text
  kStall,      // no answer for the stall time, then the connection is closed
  kClose,      // status line and header, then the connection is closed
  kRefuse,     // a regular failure answer (resultcode 0, sourceflag 3)
};

std::string_view FaultKindName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(std::string_view name);

// Which request of which endpoint a fault switch hits. Requests are counted
// per endpoint from 1 since the server started, whatever their outcome.
class FaultPlan {
 public:
  // False when that request already has a fault.
  bool Add(Endpoint endpoint, int request_number, FaultKind kind);
  std::optional<FaultKind> For(Endpoint endpoint, int request_number) const;
  bool empty() const { return faults_.empty(); }

 private:
  std::map<std::pair<Endpoint, int>, FaultKind> faults_;
};

}  // namespace tolva::testserver
