#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "server/run_context.h"
#include "server/document_lines.h"
#include "server/tolva_order_classes.h"

namespace tolva {

// The order-confirmation cycle: ask for a number, fetch and test the
// confirmation, save it, confirm its receipt.
class OrderConfirmations {
 public:
  explicit OrderConfirmations(const RunContext& context) : context_(context) {}

  // The whole cycle for number, or for the number the server offers when it
  // is 0; a number offered again after its receipt was confirmed in this run
  // is a failure, since the server does not take the receipt. A post that
  // fails fails the cycle; one that never reached the server raises.
  std::unique_ptr<TCommonResult> DownloadConfirmation(int32_t number);
  std::unique_ptr<TSONResult> RequestOrderNumber();
  std::unique_ptr<TOCResult> RetrieveConfirmation(int32_t number);
  std::unique_ptr<TOCResult> RequestConfirmation(int32_t number);
  std::unique_ptr<TCommonResult> SaveConfirmation(const TDocumentLines& lines, int32_t number);
  std::unique_ptr<TCommonResult> ConfirmReceipt(int32_t number);

  int32_t LastOrderNumber() const { return last_order_number_; }

 private:
  RunContext context_;
  int32_t last_order_number_ = 0;
  std::set<int32_t> confirmed_numbers_;
};

}  // namespace tolva
