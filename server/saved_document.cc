#include "server/saved_document.h"

#include "platform/durable_file.h"
#include "server/transport_text.h"

namespace tolva {

std::unique_ptr<TCommonResult> SaveDocument(Env* env, const TTolvaMessages& catalogue, const std::string& dir,
                                            const std::string& name, const TDocumentLines& lines,
                                            uint8_t failure_flag) {
  auto result = std::make_unique<TCommonResult>(catalogue);
  result->ResultCode = 1;
  try {
    WriteWholeFile(env, dir, name, [&lines](WritableFile& file) { lines.WriteSavedText(file); });
  } catch (const std::exception& e) {
    SetLocalFailure(*result, e.what(), failure_flag);
  }
  return result;
}

}  // namespace tolva
