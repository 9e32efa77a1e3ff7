/*
 * Saves a document and reports a failed reserve check or write in the returned record instead of
 * letting the exception out.
 */
#include "server/saved_document.h"

#include "platform/durable_file.h"
#include "server/download_reserve.h"
#include "server/transport_text.h"

namespace tolva {

std::unique_ptr<TCommonResult> SaveDocument(Env* env, const TTolvaMessages& catalogue, const Settings& settings,
                                            const std::string& name, const TDocumentLines& lines,
                                            uint8_t failure_flag) {
  auto result = std::make_unique<TCommonResult>(catalogue);
  // A new record holds 0, a failure, so success is set first and the catch block takes it back.
  result->ResultCode = 1;
  try {
    // Checked before the write, so a refused document leaves no file behind.
    CheckDownloadReserve(env, catalogue, settings.download_dir, lines.SavedSize(),
                         {settings.download_reserve_mib, settings.download_reserve_inodes});
    WriteWholeFile(env, settings.download_dir, name, [&lines](WritableFile& file) { lines.WriteSavedText(file); });
  } catch (const std::exception& e) {
    SetLocalFailure(*result, e.what(), failure_flag);
  }
  return result;
}

}  // namespace tolva
