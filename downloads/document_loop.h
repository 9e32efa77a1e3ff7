#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "server/tolva_classes.h"
#include "server/transport_text.h"

namespace tolva {

class RequestTransport;

// What sets the promotion loop and the delivery-note loop apart; the shape of
// the loop itself is RunDocumentLoop, written once for both.
template <class Record>
struct DocumentLoop {
  const char* confirmed_key;       // saved and confirmed
  const char* save_failed_key;     // also the closing failure entry
  const char* confirm_failed_key;
  const char* no_more_key;
  const char* name_key;            // the entry that names the document
  std::function<std::unique_ptr<Record>()> request;
  std::function<int32_t(const Record&)> id;            // 0 or less: nothing on offer
  std::function<std::string(const Record&)> log_name;  // argument of the name entry
  // The fields its receipt confirms: a document offered again under the same
  // ones after its receipt is a repeat, one under others is another document.
  std::function<std::vector<std::string>(const Record&)> receipt;
  std::function<std::unique_ptr<TCommonResult>(const Record&)> save;
  std::function<std::unique_ptr<TCommonResult>(const Record&)> confirm;
  int32_t most_saved = 0;  // MaxDocumentsPerSection; 0: no limit
};

// True once a section has saved the most documents it may in one run
// (MaxDocumentsPerSection; 0: no limit): a server that offers without end
// cannot grow a run, its log or the download directory without bound.
inline bool SectionFull(int32_t saved, int32_t most_saved) { return most_saved > 0 && saved >= most_saved; }

// A failure entry, the document's name and the message, as one group.
inline void WriteDocumentFailure(TTolvaLog& log, const char* key, uint8_t key_code, const char* name_key,
                                 const std::string& name, uint8_t message_code, const std::string& message) {
  log.WriteEntry(LogLevel::kError, key, "", true, key_code);
  log.Write(LogLevel::kInfo, name_key, name);
  log.WriteEntry(LogLevel::kError, "ServerMessage", message, true, message_code);
}

inline void CarryFailure(TServerResult& into, const TCommonResult& from) {
  into.ResultCode = 0;
  into.ResultMessage = from.ResultMessage;
  into.SourceFlag = from.SourceFlag;
}

// Request, save, confirm, next, until nothing is on offer or a step fails. A
// failed request, save or confirmation is written by its own entries and
// again by the closing ones, and so is a document offered again after its
// receipt was confirmed (the server does not take the receipt; the loop would
// never end), and one offered once most_saved are saved (it stays on offer
// for the next run). Returns the number of documents saved and confirmed.
template <class Record>
int32_t RunDocumentLoop(const DocumentLoop<Record>& loop, TTolvaLog& log, const TTolvaMessages& catalogue) {
  std::set<std::vector<std::string>> confirmed_receipts;
  std::unique_ptr<Record> document = loop.request();
  while (document->ok() && loop.id(*document) > 0) {
    if (confirmed_receipts.count(loop.receipt(*document)) != 0) {
      SetLocalFailure(*document, catalogue.GetMessage("ErrRepeat") + " " + loop.log_name(*document));
      break;
    }
    if (SectionFull(static_cast<int32_t>(confirmed_receipts.size()), loop.most_saved)) {
      SetLocalFailure(*document, catalogue.GetMessage("ErrSectionFull") + " " + std::to_string(loop.most_saved));
      break;
    }
    std::unique_ptr<TCommonResult> saved = loop.save(*document);
    if (!saved->ok()) {
      WriteDocumentFailure(log, loop.save_failed_key, saved->SourceFlag, loop.name_key,
                           loop.log_name(*document), saved->SourceFlag, saved->ResultMessage);
      CarryFailure(*document, *saved);
      break;
    }
    std::unique_ptr<TCommonResult> confirmed = loop.confirm(*document);
    if (!confirmed->ok()) {
      WriteDocumentFailure(log, loop.confirm_failed_key, 1, loop.name_key, loop.log_name(*document),
                           confirmed->SourceFlag, confirmed->ResultMessage);
      CarryFailure(*document, *confirmed);
      break;
    }
    log.Write(LogLevel::kInfo, loop.confirmed_key);
    log.Write(LogLevel::kInfo, loop.name_key, loop.log_name(*document));
    confirmed_receipts.insert(loop.receipt(*document));
    document = loop.request();
  }
  if (!document->ok()) {
    WriteDocumentFailure(log, loop.save_failed_key, document->SourceFlag, loop.name_key,
                         loop.log_name(*document), document->SourceFlag, document->ResultMessage);
  } else {
    log.Write(LogLevel::kInfo, loop.no_more_key);
  }
  return static_cast<int32_t>(confirmed_receipts.size());
}

// Posts the login fields and receipt to endpoint and parses the answer into a
// new record; a post that fails is caught into the record (code 0, flag 1,
// flattened message).
std::unique_ptr<TCommonResult> PostConfirmation(RequestTransport& transport, const std::string& endpoint,
                                                const std::vector<std::string>& receipt);

}  // namespace tolva
