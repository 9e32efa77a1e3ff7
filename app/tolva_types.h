#pragma once

#include <cstdint>

namespace tolva {

// Run flags from the command line.
inline constexpr uint8_t kFlagDownloadOnly = 2;  // -DLONLY
inline constexpr uint8_t kFlagPromotions = 4;    // -PROMO
inline constexpr uint8_t kFlagDeliveryNotes = 8; // -DN
// Not on the command line: a run of --watch that takes the order files and
// their confirmations, and downloads nothing else.
inline constexpr uint8_t kFlagOrdersOnly = 16;

}  // namespace tolva
