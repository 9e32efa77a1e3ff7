/*
 * Translates fault kinds to names and back, and stores which request of which endpoint gets which
 * fault. One table serves both directions and the list for messages, so each listed name is also
 * accepted. The plan does no counting: its caller passes the request number.
 */
#include "testserver/faults.h"

#include <array>

namespace tolva::testserver {

namespace {
constexpr std::array<std::pair<FaultKind, std::string_view>, 8> kNames = {{
    {FaultKind::kStatus500, "status500"},
    {FaultKind::kGarbage, "garbage"},
    {FaultKind::kStall, "stall"},
    {FaultKind::kClose, "close"},
    {FaultKind::kRefuse, "refuse"},
    {FaultKind::kStoreDrop, "storedrop"},
    {FaultKind::kUnavailable, "unavailable"},
    {FaultKind::kTooMany, "too-many"},
}};
}  // namespace

std::string_view FaultKindName(FaultKind kind) {
  for (const auto& [k, name] : kNames) {
    if (k == kind) return name;
  }
  return "?";
}

std::optional<FaultKind> FaultKindFromName(std::string_view name) {
  for (const auto& [kind, n] : kNames) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

std::string FaultKindNameList() {
  std::string list;
  for (size_t i = 0; i < kNames.size(); ++i) {
    // With eight names, " or " comes before index 7 and ", " before indexes 1 to 6.
    if (i > 0) list += i + 1 == kNames.size() ? " or " : ", ";
    list += kNames[i].second;
  }
  return list;
}

bool FaultPlan::Add(Endpoint endpoint, int request_number, FaultKind kind) {
  // emplace leaves an existing entry alone, so the first fault set for a request stays.
  return faults_.emplace(std::make_pair(endpoint, request_number), kind).second;
}

std::optional<FaultKind> FaultPlan::For(Endpoint endpoint, int request_number) const {
  // Looking a fault up does not use it up.
  auto it = faults_.find({endpoint, request_number});
  if (it == faults_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tolva::testserver
