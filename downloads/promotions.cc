/*
 * Runs promotions through RunDocumentLoop with steps that share context_. Two forms of the id
 * travel through it: the number decides whether anything is on offer and names the file and log
 * entry, while the received text forms the receipt that is compared and posted.
 */
#include "downloads/promotions.h"

#include "downloads/document_loop.h"
#include "platform/strings.h"
#include "server/saved_document.h"

namespace tolva {

namespace {

// Confirmed with the id text as the server sent it.
std::vector<std::string> PromotionReceipt(const std::string& id_text) { return {"promotionid=" + id_text}; }

}  // namespace

int32_t PromotionDownloads::DownloadPromotions() {
  // Repeats are found by id text, so 0042 and 42 are two receipts although both are logged as 42.
  // With a limit of 2, a third promotion is neither saved nor confirmed: the loop ends with a
  // failure entry and returns 2.
  return RunDocumentLoop(DocumentLoop<TPromoResult>{
      "SuccPromo", "ErrPromoDown", "ErrPromoConf", "NoMorePromotions", "PromoID",
      [this] { return RequestPromotion(); },
      [](const TPromoResult& p) { return p.PromotionId; },
      [](const TPromoResult& p) { return IntToStr(p.PromotionId); },
      [](const TPromoResult& p) { return PromotionReceipt(p.PromotionIdText); },
      [this](const TPromoResult& p) { return SavePromotion(p); },
      [this](const TPromoResult& p) { return ConfirmPromotion(p.PromotionIdText); },
      context_.settings.max_documents_per_section,
  }, context_.log, context_.transport.catalogue());
}

// The only request that sends the ECPRO expert code.
std::unique_ptr<TPromoResult> PromotionDownloads::RequestPromotion() {
  return context_.transport.RequestRecord<TPromoResult>(context_.settings.servlet_promo, 2);
}

// Saved under the id as a number (0042 becomes PR42.txt).
std::unique_ptr<TCommonResult> PromotionDownloads::SavePromotion(const TPromoResult& promotion) {
  return SaveDocument(context_.env, context_.transport.catalogue(), context_.settings,
                      context_.settings.promo_prefix + IntToStr(promotion.PromotionId) + ".txt", promotion.Lines, 1);
}

std::unique_ptr<TCommonResult> PromotionDownloads::ConfirmPromotion(const std::string& id_text) {
  // Built by the same function as the loop's receipt, so the repeat check compares exactly the
  // field posted here.
  return PostConfirmation(context_.transport, context_.settings.servlet_promo_conf, PromotionReceipt(id_text));
}

}  // namespace tolva
