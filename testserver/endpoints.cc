#include "testserver/endpoints.h"

namespace tolva::testserver {

namespace {

struct EndpointInfo {
  std::string_view key;
  std::string_view default_name;
};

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

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view EndpointKey(Endpoint endpoint) { return kInfo[Index(endpoint)].key; }

std::string_view DefaultEndpointName(Endpoint endpoint) {
  return kInfo[Index(endpoint)].default_name;
}

std::optional<Endpoint> EndpointFromKey(std::string_view key) {
  for (Endpoint endpoint : kAllEndpoints) {
    if (SameAscii(EndpointKey(endpoint), key)) return endpoint;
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
