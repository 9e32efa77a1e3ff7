// Downloading every delivery note that the server offers.
#include "app/tolva_main.h"
#include "downloads/document_loop.h"
#include "platform/strings.h"
#include "server/tolva_dnote_classes.h"

namespace tolva {

int32_t TfrmTolvaMain::DownloadDeliveryNotes() {
  return RunDocumentLoop(DocumentLoop<TDNResult>{
      "SuccDN", "ErrDNDown", "ErrDNConf", "NoMoredNotes", "DNote",
      [this] { return RequestDeliveryNote(); },
      [](const TDNResult& d) { return d.NoteId; },
      [](const TDNResult& d) { return d.NoteName; },
      [this](const TDNResult& d) { return SaveDeliveryNote(d); },
      [this](const TDNResult& d) { return ConfirmDeliveryNote(d.NoteId, d.NoteDate); },
  });
}

std::unique_ptr<TDNResult> TfrmTolvaMain::RequestDeliveryNote() {
  return RequestRecord<TDNResult>(FServletDN, 1);
}

// Named by id and formatted date, e.g. DN815_2008-03-15.txt.
std::unique_ptr<TCommonResult> TfrmTolvaMain::SaveDeliveryNote(const TDNResult& note) {
  return SaveDocument(FDNPrefix + note.NoteName + ".txt", note.Lines, 1);
}

// Confirmed with the date as received, not as formatted for the file name.
std::unique_ptr<TCommonResult> TfrmTolvaMain::ConfirmDeliveryNote(int32_t id, const std::string& date) {
  return PostConfirmation(*this, FServletDNConf,
                          LoginFields(1, {"noteid=" + IntToStr(id), "notedate=" + date}));
}

}  // namespace tolva
