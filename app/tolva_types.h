#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tolva {

// Expert codes by index: 1 = ECPOM, 2 = ECPRO; element 0 is never filled.
using TExCodeArray = std::array<std::string, 3>;

// Run flags from the command line.
inline constexpr uint8_t kFlagDownloadOnly = 2;  // -DLONLY
inline constexpr uint8_t kFlagPromotions = 4;    // -PROMO
inline constexpr uint8_t kFlagDeliveryNotes = 8; // -DN

}  // namespace tolva
