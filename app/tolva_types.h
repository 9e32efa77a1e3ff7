#pragma once

#include <cstdint>

namespace tolva {

// Run flags from the command line.
inline constexpr uint8_t kFlagDownloadOnly = 2;  // -DLONLY
inline constexpr uint8_t kFlagPromotions = 4;    // -PROMO
inline constexpr uint8_t kFlagDeliveryNotes = 8; // -DN

}  // namespace tolva
