#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "server/document_lines.h"
#include "server/tolva_classes.h"

namespace tolva {

class TTolvaMessages;

// Saves a downloaded document's lines as dir + name, which shows only ever a
// complete file. The outcome as a record: success, or code 0 with
// failure_flag and the platform's message.
std::unique_ptr<TCommonResult> SaveDocument(Env* env, const TTolvaMessages& catalogue, const std::string& dir,
                                            const std::string& name, const TDocumentLines& lines,
                                            uint8_t failure_flag);

}  // namespace tolva
