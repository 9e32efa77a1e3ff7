#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messages/tolva_log.h"
#include "platform/env.h"
#include "server/request_transport.h"
#include "server/tolva_promo_classes.h"
#include "settings/settings.h"

namespace tolva {

// Downloading every promotion that the server offers.
class PromotionDownloads {
 public:
  // None of them is owned.
  PromotionDownloads(Env* env, const Settings& settings, RequestTransport& transport, TTolvaLog& log)
      : env_(env), settings_(settings), transport_(transport), log_(log) {}

  // How many promotions were saved and confirmed.
  int32_t DownloadPromotions();
  std::unique_ptr<TPromoResult> RequestPromotion();
  std::unique_ptr<TCommonResult> SavePromotion(const TPromoResult& promotion);
  std::unique_ptr<TCommonResult> ConfirmPromotion(const std::string& id_text);

 private:
  Env* env_;
  const Settings& settings_;
  RequestTransport& transport_;
  TTolvaLog& log_;
};

}  // namespace tolva
