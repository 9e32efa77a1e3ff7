#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::testserver {

// The eight exchanges of the order server.
enum class Endpoint {
  kUpload,               // ServletUp: an order file
  kOrderNumber,          // ServletReq: the next order whose confirmation waits
  kConfirmation,         // ServletRet: the confirmation of one order
  kConfirmReceipt,       // ServletConf: the confirmation has arrived
  kPromotion,            // ServletPromo: the next promotion
  kConfirmPromotion,     // ServletPromoConf: the promotion has arrived
  kDeliveryNote,         // ServletDN: the next delivery note
  kConfirmDeliveryNote,  // ServletDNConf: the delivery note has arrived
};

inline constexpr size_t kEndpointCount = 8;
inline constexpr std::array<Endpoint, kEndpointCount> kAllEndpoints = {
    Endpoint::kUpload,         Endpoint::kOrderNumber,        Endpoint::kConfirmation,
    Endpoint::kConfirmReceipt, Endpoint::kPromotion,          Endpoint::kConfirmPromotion,
    Endpoint::kDeliveryNote,   Endpoint::kConfirmDeliveryNote};

// The client's settings key of the endpoint, e.g. "ServletUp".
std::string_view EndpointKey(Endpoint endpoint);
// The endpoint name of the sample client settings, e.g. "upload".
std::string_view DefaultEndpointName(Endpoint endpoint);
// The endpoint whose settings key is key, regardless of letter case.
std::optional<Endpoint> EndpointFromKey(std::string_view key);

// The endpoint names in use, indexed by Endpoint.
using EndpointNames = std::array<std::string, kEndpointCount>;
EndpointNames DefaultEndpointNames();

inline size_t Index(Endpoint endpoint) { return static_cast<size_t>(endpoint); }

}  // namespace tolva::testserver
