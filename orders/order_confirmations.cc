/*
 * Fetches an order confirmation from the server, saves it as a text file and then tells the server
 * that it arrived. DownloadConfirmation drives the steps: it asks for a number if given 0, has
 * RetrieveConfirmation request and save the document, and calls ConfirmReceipt last. That order
 * matters, since the receipt must not go out for a document that was not saved. The object
 * remembers the numbers whose receipt succeeded and uses them to turn down a repeated offer.
 */
#include "orders/order_confirmations.h"


#include "messages/tolva_messages.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "server/saved_document.h"
#include "server/transport_text.h"

namespace tolva {

namespace {

// Counts all attempts, the first included: a failed receipt is posted once more, not twice.
constexpr int kReceiptAttempts = 2;
// The source flag of a failure the client found itself; any other is the
// server's refusal.
constexpr uint8_t kClientSideFlag = 1;

}  // namespace

// A number other than 0 skips the offer and its repeat check, so a caller can fetch an already
// confirmed order again by naming it.
std::unique_ptr<TCommonResult> OrderConfirmations::DownloadConfirmation(int32_t number) {
  if (number == 0) {
    std::unique_ptr<TSONResult> offer = RequestOrderNumber();
    // Stops before the document is requested, so a repeated offer neither saves the file again nor
    // sends another receipt.
    if (offer->ok() && confirmed_numbers_.count(offer->SystemOrderNumber) != 0) {
      auto repeated = std::make_unique<TCommonResult>(context_.transport.catalogue());
      SetLocalFailure(*repeated,
                      context_.transport.catalogue().GetMessage("ErrRepeat") + " " + IntToStr(offer->SystemOrderNumber));
      return repeated;
    }
    if (offer->ok()) {
      number = offer->SystemOrderNumber;
    } else {
      // A refusal (a wrong password, for one) comes with number 0: its reason
      // says more than "0".
      const std::string got =
          offer->SourceFlag == kClientSideFlag
              ? IntToStr(offer->SystemOrderNumber)
              : context_.transport.catalogue().GetMessage("ServerRefused") + " " + offer->ResultMessage;
      context_.log.WriteEntry(LogLevel::kError, "ErrReq", got, true, offer->SourceFlag);
      context_.log.WriteEntry(LogLevel::kError, "ServerMessage", offer->ResultMessage, true, offer->SourceFlag);
    }
  }
  // Still 0 after a refused offer, or after an accepted one that carries 0. The result is a new
  // one without the offer's text, so a refusal's reason is found in the log.
  if (number == 0) return std::make_unique<TCommonResult>(context_.transport.catalogue());

  // Set before the retrieval, so it names the last order tried, even if that fails.
  last_order_number_ = number;
  std::unique_ptr<TOCResult> confirmation = RetrieveConfirmation(number);
  // Covers the saving too, because RetrieveConfirmation reports a failed save in the same record.
  if (confirmation->ok()) {
    std::unique_ptr<TCommonResult> receipt = ConfirmReceipt(number);
    // A number whose receipt failed stays out, so the server can offer it again and the whole
    // download is repeated.
    if (receipt->ok()) confirmed_numbers_.insert(number);
    return receipt;
  }
  auto result = std::make_unique<TCommonResult>(context_.transport.catalogue());
  result->ResultMessage = confirmation->ResultMessage;
  result->SourceFlag = confirmation->SourceFlag;
  return result;
}

std::unique_ptr<TSONResult> OrderConfirmations::RequestOrderNumber() {
  return context_.transport.RequestRecord<TSONResult>(context_.settings.servlet_req, 1);
}

std::unique_ptr<TOCResult> OrderConfirmations::RequestConfirmation(int32_t number) {
  return context_.transport.RequestRecord<TOCResult>(context_.settings.servlet_ret, 1, {"systemordernumber=" + IntToStr(number)});
}

std::unique_ptr<TOCResult> OrderConfirmations::RetrieveConfirmation(int32_t number) {
  // DownloadConfirmation has dealt with 0 by now; this also stops a negative number before any
  // request is made.
  if (number <= 0) return std::make_unique<TOCResult>(context_.transport.catalogue());
  std::unique_ptr<TOCResult> confirmation = RequestConfirmation(number);
  if (!confirmation->ok()) return confirmation;
  // Guards the saving alone: what RequestConfirmation raises goes on to the caller.
  try {
    std::unique_ptr<TCommonResult> saved = SaveConfirmation(confirmation->Lines, number);
    if (!saved->ok()) {
      // The server's answer was a success, so its code, text and flag are all replaced by those of
      // the failed save.
      confirmation->ResultCode = 0;
      confirmation->ResultMessage = saved->ResultMessage;
      confirmation->SourceFlag = saved->SourceFlag;
    }
  } catch (const std::exception& e) {
    SetLocalFailure(*confirmation, e.what());
  }
  return confirmation;
}

std::unique_ptr<TCommonResult> OrderConfirmations::SaveConfirmation(const TDocumentLines& lines, int32_t number) {
  // The order confirmation's save failure keeps flag 0, unlike the other documents.
  return SaveDocument(context_.env, context_.transport.catalogue(), context_.settings, IntToStr(number) + ".txt", lines, 0);
}

// Reads the answer itself rather than through a record: an attempt counts as
// failed without a usable sourceflag even when resultcode says success.
std::unique_ptr<TCommonResult> OrderConfirmations::ConfirmReceipt(int32_t number) {
  // Shared by the attempts: a later answer overwrites the fields that an earlier one set.
  auto result = std::make_unique<TCommonResult>(context_.transport.catalogue());
  for (int attempt = 0; attempt < kReceiptAttempts; ++attempt) {
    bool failed = false;
    CatchFailure(
        [&] {
          TStringList answer;
          answer.SetText(context_.transport.PostForm(
              context_.settings.servlet_conf,
              context_.transport.LoginFields(1, {"systemordernumber=" + IntToStr(number)})));
          // A missing or non-numeric resultcode counts as 0.
          result->ResultCode = static_cast<uint8_t>(TryStrToInt(Trim(answer.Values("resultcode"))).value_or(0));
          result->ResultMessage = answer.Values("resultmessage");
          if (auto flag = TryStrToInt(Trim(answer.Values("sourceflag")))) {
            result->SourceFlag = static_cast<uint8_t>(*flag);
          } else {
            failed = true;
          }
        },
        [&](const std::exception&) { failed = true; });
    if (!failed && result->ok()) break;
  }
  if (!result->ok()) {
    // Puts one catalogue text in place of whatever the last attempt left, be it a server message
    // or nothing after an exception.
    result->ResultMessage = context_.transport.catalogue().GetMessage("ErrConfirm");
    result->SourceFlag = 1;
  }
  return result;
}

}  // namespace tolva
