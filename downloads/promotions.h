#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/run_context.h"
#include "server/tolva_promo_classes.h"

namespace tolva {

// Downloading every promotion that the server offers.
class PromotionDownloads {
 public:
  explicit PromotionDownloads(const RunContext& context) : context_(context) {}

  // How many promotions were saved and confirmed.
  int32_t DownloadPromotions();
  std::unique_ptr<TPromoResult> RequestPromotion();
  std::unique_ptr<TCommonResult> SavePromotion(const TPromoResult& promotion);
  std::unique_ptr<TCommonResult> ConfirmPromotion(const std::string& id_text);

 private:
  RunContext context_;
};

}  // namespace tolva
