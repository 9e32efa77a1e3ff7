/*
 * Plugs the delivery-note steps into RunDocumentLoop, which requests a note, saves it and only
 * then confirms it, so a note whose save fails is never confirmed from the loop. NoteReceipt feeds
 * both the loop's repeat check and the posted confirmation, which keeps the two in step.
 */
#include "downloads/delivery_notes.h"

#include "downloads/document_loop.h"
#include "platform/strings.h"
#include "server/saved_document.h"

namespace tolva {

namespace {

// Confirmed with the date as received, not as formatted for the file name.
std::vector<std::string> NoteReceipt(int32_t id, const std::string& date) {
  return {"noteid=" + IntToStr(id), "notedate=" + date};
}

}  // namespace

int32_t DeliveryNoteDownloads::DownloadDeliveryNotes() {
  // The fields are filled by position: save and confirm have the same type, so swapping them would
  // still compile but confirm notes before they are saved. The same id with another date is a
  // different receipt and is saved as another note.
  return RunDocumentLoop(DocumentLoop<TDNResult>{
      "SuccDN", "ErrDNDown", "ErrDNConf", "NoMoredNotes", "DNote",
      [this] { return RequestDeliveryNote(); },
      [](const TDNResult& d) { return d.NoteId; },
      [](const TDNResult& d) { return d.NoteName; },
      [](const TDNResult& d) { return NoteReceipt(d.NoteId, d.NoteDate); },
      [this](const TDNResult& d) { return SaveDeliveryNote(d); },
      [this](const TDNResult& d) { return ConfirmDeliveryNote(d.NoteId, d.NoteDate); },
      context_.settings.max_documents_per_section,
  }, context_.log, context_.transport.catalogue());
}

std::unique_ptr<TDNResult> DeliveryNoteDownloads::RequestDeliveryNote() {
  // The loop calls ok() on this pointer without testing it for null.
  return context_.transport.RequestRecord<TDNResult>(context_.settings.servlet_dn, 1);
}

// Named by id and formatted date, e.g. DN815_2008-03-15.txt.
std::unique_ptr<TCommonResult> DeliveryNoteDownloads::SaveDeliveryNote(const TDNResult& note) {
  return SaveDocument(context_.env, context_.transport.catalogue(), context_.settings,
                      context_.settings.dn_prefix + note.NoteName + ".txt", note.Lines, 1);
}

std::unique_ptr<TCommonResult> DeliveryNoteDownloads::ConfirmDeliveryNote(int32_t id, const std::string& date) {
  return PostConfirmation(context_.transport, context_.settings.servlet_dn_conf, NoteReceipt(id, date));
}

}  // namespace tolva
