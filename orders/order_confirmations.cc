// The order-confirmation cycle: ask for a number, fetch and test the
// confirmation, save it, confirm its receipt.
#include "app/tolva_main.h"
#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "platform/durable_file.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "server/tolva_order_classes.h"
#include "server/transport_text.h"

namespace tolva {

namespace {

constexpr int kReceiptAttempts = 2;

}  // namespace

std::unique_ptr<TCommonResult> TfrmTolvaMain::DownloadConfirmation(int32_t number) {
  if (number == 0) {
    std::unique_ptr<TSONResult> offer = RequestOrderNumber();
    if (offer->ResultCode != 0 && ReceiptConfirmed(offer->SystemOrderNumber)) {
      auto repeated = std::make_unique<TCommonResult>();
      SetLocalFailure(*repeated, TolvaMessages->GetMessage("ErrRepeat") + " " + IntToStr(offer->SystemOrderNumber));
      return repeated;
    }
    if (offer->ResultCode != 0) {
      number = offer->SystemOrderNumber;
    } else {
      TolvaLog->WriteEntry(2, "ErrReq", IntToStr(offer->SystemOrderNumber), true, offer->SourceFlag);
      TolvaLog->WriteEntry(2, "ServerMessage", offer->ResultMessage, true, offer->SourceFlag);
    }
  }
  if (number == 0) return std::make_unique<TCommonResult>();

  FLastOrderNumber = number;
  std::unique_ptr<TOCResult> confirmation = RetrieveConfirmation(number);
  if (confirmation->ResultCode != 0) {
    std::unique_ptr<TCommonResult> receipt = ConfirmReceipt(number);
    if (receipt->ResultCode != 0) FConfirmedNumbers.insert(number);
    return receipt;
  }
  auto result = std::make_unique<TCommonResult>();
  result->ResultMessage = confirmation->ResultMessage;
  result->SourceFlag = confirmation->SourceFlag;
  return result;
}

std::unique_ptr<TSONResult> TfrmTolvaMain::RequestOrderNumber() {
  return RequestRecord<TSONResult>(FServletReq, 1);
}

std::unique_ptr<TOCResult> TfrmTolvaMain::RequestConfirmation(int32_t number) {
  return RequestRecord<TOCResult>(FServletRet, 1, {"systemordernumber=" + IntToStr(number)});
}

std::unique_ptr<TOCResult> TfrmTolvaMain::RetrieveConfirmation(int32_t number) {
  if (number <= 0) return std::make_unique<TOCResult>();
  std::unique_ptr<TOCResult> confirmation = RequestConfirmation(number);
  if (confirmation->ResultCode == 0) return confirmation;
  try {
    std::unique_ptr<TCommonResult> saved = SaveConfirmation(confirmation->Lines, number);
    if (saved->ResultCode == 0) {
      confirmation->ResultCode = 0;
      confirmation->ResultMessage = saved->ResultMessage;
      confirmation->SourceFlag = saved->SourceFlag;
    }
  } catch (const std::exception& e) {
    SetLocalFailure(*confirmation, e.what());
  }
  return confirmation;
}

std::unique_ptr<TCommonResult> TfrmTolvaMain::SaveConfirmation(const TDocumentLines& lines, int32_t number) {
  // The order confirmation's save failure keeps flag 0, unlike the other documents.
  return SaveDocument(IntToStr(number) + ".txt", lines, 0);
}

// Reads the answer itself rather than through a record: an attempt counts as
// failed without a usable sourceflag even when resultcode says success.
std::unique_ptr<TCommonResult> TfrmTolvaMain::ConfirmReceipt(int32_t number) {
  auto result = std::make_unique<TCommonResult>();
  for (int attempt = 0; attempt < kReceiptAttempts; ++attempt) {
    bool failed = false;
    try {
      TStringList answer;
      answer.SetText(PostForm(FServletConf, LoginFields(1, {"systemordernumber=" + IntToStr(number)})));
      result->ResultCode = static_cast<uint8_t>(TryStrToInt(Trim(answer.Values("resultcode"))).value_or(0));
      result->ResultMessage = answer.Values("resultmessage");
      if (auto flag = TryStrToInt(Trim(answer.Values("sourceflag")))) {
        result->SourceFlag = static_cast<uint8_t>(*flag);
      } else {
        failed = true;
      }
    } catch (const ERunStopped&) {
      throw;
    } catch (const std::exception&) {
      failed = true;
    }
    if (!failed && result->ResultCode != 0) break;
  }
  if (result->ResultCode == 0) {
    result->ResultMessage = TolvaMessages->GetMessage("ErrConfirm");
    result->SourceFlag = 1;
  }
  return result;
}

std::unique_ptr<TCommonResult> TfrmTolvaMain::SaveDocument(const std::string& name, const TDocumentLines& lines,
                                                           uint8_t failure_flag) {
  auto result = std::make_unique<TCommonResult>();
  result->ResultCode = 1;
  try {
    // The lines are held as the text they are saved as.
    WriteWholeFile(env_, FDownloadDir, name, lines.SavedText());
  } catch (const std::exception& e) {
    result->ResultCode = 0;
    result->ResultMessage = FlattenMessage(e.what());
    result->SourceFlag = failure_flag;
  }
  return result;
}

}  // namespace tolva
