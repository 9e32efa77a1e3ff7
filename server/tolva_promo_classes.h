#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/tolva_classes.h"

namespace tolva {

// A promotion on offer; PromotionId 0 or less means none.
class TPromoResult : public TDocumentResult {
 public:
  explicit TPromoResult(const TTolvaMessages& catalogue)
      : TDocumentResult(catalogue, ComparedTextRule::kLast15AsReceived) {}
  void ParseResponse(std::string text) override;

  int32_t PromotionId = 0;
  std::string PromotionIdText;

 private:
  // checksum1, then promotionid; false at the first that fails.
  bool ReadCountAndPromotionId();
};

}  // namespace tolva
