#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messages/tolva_log.h"
#include "platform/env.h"
#include "server/request_transport.h"
#include "server/tolva_dnote_classes.h"
#include "settings/settings.h"

namespace tolva {

// Downloading every delivery note that the server offers.
class DeliveryNoteDownloads {
 public:
  // None of them is owned.
  DeliveryNoteDownloads(Env* env, const Settings& settings, RequestTransport& transport, TTolvaLog& log)
      : env_(env), settings_(settings), transport_(transport), log_(log) {}

  // How many delivery notes were saved and confirmed.
  int32_t DownloadDeliveryNotes();
  std::unique_ptr<TDNResult> RequestDeliveryNote();
  std::unique_ptr<TCommonResult> SaveDeliveryNote(const TDNResult& note);
  std::unique_ptr<TCommonResult> ConfirmDeliveryNote(int32_t id, const std::string& date);

 private:
  Env* env_;
  const Settings& settings_;
  RequestTransport& transport_;
  TTolvaLog& log_;
};

}  // namespace tolva
