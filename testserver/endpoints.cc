/*
 * Ties each endpoint to its settings key and default name through one constant table. Lookups by
 * endpoint index it directly, and the lookup by key walks kAllEndpoints and compares the keys.
 */
#include "testserver/endpoints.h"

#include "testserver/text.h"

namespace tolva::testserver {

namespace {

struct EndpointInfo {
  std::string_view key;
  std::string_view default_name;
};

// Rows must stand in the order of the enum, as its value is the index: kPromotion is 4 and picks
// "ServletPromo". Swapped rows would still compile.
constexpr std::array<EndpointInfo, kEndpointCount> kInfo = {{
    {"ServletUp", "upload"},
    {"ServletReq", "ordernumber"},
    {"ServletRet", "confirmation"},
    {"ServletConf", "confirmreceipt"},
    {"ServletPromo", "promotion"},
    {"ServletPromoConf", "confirmpromotion"},
    {"ServletDN", "deliverynote"},
    {"ServletDNConf", "confirmdeliverynote"},
}};

}  // namespace

std::string_view EndpointKey(Endpoint endpoint) { return kInfo[Index(endpoint)].key; }

std::string_view DefaultEndpointName(Endpoint endpoint) {
  return kInfo[Index(endpoint)].default_name;
}

std::optional<Endpoint> EndpointFromKey(std::string_view key) {
  for (Endpoint endpoint : kAllEndpoints) {
    // Whole keys are compared, so "servletpromo" does not match ServletPromoConf.
    if (AsciiLower(EndpointKey(endpoint)) == AsciiLower(key)) return endpoint;
  }
  return std::nullopt;
}

EndpointNames DefaultEndpointNames() {
  EndpointNames names;
  for (Endpoint endpoint : kAllEndpoints) {
    names[Index(endpoint)] = std::string(DefaultEndpointName(endpoint));
  }
  return names;
}

}  // namespace tolva::testserver
