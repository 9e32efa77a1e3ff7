#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/tolva_classes.h"

namespace tolva {

// A promotion on offer; PromotionId 0 or less means none.
class TPromoResult : public TServerResult {
 public:
  void ParseResponse(const std::string& text) override;
  void VerifyChecksum(const std::string& check_text);

  int32_t PromotionId = 0;
  std::string PromotionIdText;
  int32_t LineCount = 0;
  std::string Checksum2;
  std::vector<std::string> Lines;
};

}  // namespace tolva
