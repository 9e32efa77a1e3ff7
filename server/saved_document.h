#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "server/document_lines.h"
#include "server/tolva_classes.h"
#include "settings/settings.h"

namespace tolva {

class TTolvaMessages;

// Saves a downloaded document's lines as name in the download directory,
// which shows only ever a complete file, and only when the directory's file
// system keeps DownloadReserveMiB and DownloadReserveInodes free after it. The outcome as a record:
// success, or code 0 with failure_flag and the message of the failure.
std::unique_ptr<TCommonResult> SaveDocument(Env* env, const TTolvaMessages& catalogue, const Settings& settings,
                                            const std::string& name, const TDocumentLines& lines,
                                            uint8_t failure_flag);

}  // namespace tolva
