#include "server/tolva_promo_classes.h"

namespace tolva {

void TPromoResult::ParseResponse(std::string text) {
  if (!ParseSucceededHead(std::move(text))) return;
  // A bad count or id fails the record, yet the lines are still collected.
  if (!ReadCountAndPromotionId()) FailWith("ErrParseResponse");
  CollectLines();
  if (PromotionId > 0) VerifyChecksum(Values.Values("checksum2"));
}

bool TPromoResult::ReadCountAndPromotionId() {
  if (!ReadLineCount()) return false;
  std::optional<int32_t> id = IntValue("promotionid");
  if (!id) return false;
  PromotionId = *id;
  PromotionIdText = Values.Values("promotionid");
  return true;
}

}  // namespace tolva
