// Downloading every promotion that the server offers.
#include "app/tolva_main.h"
#include "downloads/document_loop.h"
#include "platform/strings.h"
#include "server/tolva_promo_classes.h"

namespace tolva {

int32_t TfrmTolvaMain::DownloadPromotions() {
  return RunDocumentLoop(DocumentLoop<TPromoResult>{
      "SuccPromo", "ErrPromoDown", "ErrPromoConf", "NoMorePromotions", "PromoID",
      [this] { return RequestPromotion(); },
      [](const TPromoResult& p) { return p.PromotionId; },
      [](const TPromoResult& p) { return IntToStr(p.PromotionId); },
      [this](const TPromoResult& p) { return SavePromotion(p); },
      [this](const TPromoResult& p) { return ConfirmPromotion(p.PromotionIdText); },
  });
}

// The only request that sends the ECPRO expert code.
std::unique_ptr<TPromoResult> TfrmTolvaMain::RequestPromotion() {
  return RequestRecord<TPromoResult>(FServletPromo, 2);
}

// Saved under the id as a number (0042 becomes PR42.txt).
std::unique_ptr<TCommonResult> TfrmTolvaMain::SavePromotion(const TPromoResult& promotion) {
  return SaveDocument(FPromoPrefix + IntToStr(promotion.PromotionId) + ".txt", promotion.Lines, 1);
}

// Confirmed with the id text as the server sent it.
std::unique_ptr<TCommonResult> TfrmTolvaMain::ConfirmPromotion(const std::string& id_text) {
  return PostConfirmation(*this, FServletPromoConf, LoginFields(1, {"promotionid=" + id_text}));
}

}  // namespace tolva
