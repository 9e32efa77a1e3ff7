#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/run_context.h"
#include "server/tolva_dnote_classes.h"

namespace tolva {

// Downloading every delivery note that the server offers.
class DeliveryNoteDownloads {
 public:
  explicit DeliveryNoteDownloads(const RunContext& context) : context_(context) {}

  // How many delivery notes were saved and confirmed.
  int32_t DownloadDeliveryNotes();
  std::unique_ptr<TDNResult> RequestDeliveryNote();
  std::unique_ptr<TCommonResult> SaveDeliveryNote(const TDNResult& note);
  std::unique_ptr<TCommonResult> ConfirmDeliveryNote(int32_t id, const std::string& date);

 private:
  RunContext context_;
};

}  // namespace tolva
