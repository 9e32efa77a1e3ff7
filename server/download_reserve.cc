/*
 * Settles before a document is written whether its directory keeps the reserve:
 * CheckDownloadReserve gets the free space, and LeavesReserve compares in bytes.
 */
#include "server/download_reserve.h"

#include "messages/tolva_messages.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace tolva {

bool LeavesReserve(uint64_t free_bytes, uint64_t document_bytes, uint64_t reserve_bytes) {
  // The first comparison keeps the unsigned difference from wrapping to a huge value when the
  // document exceeds the free space.
  return document_bytes <= free_bytes && free_bytes - document_bytes >= reserve_bytes;
}

void CheckDownloadReserve(Env* env, const TTolvaMessages& catalogue, const std::string& dir,
                          uint64_t document_bytes, int32_t reserve_mib) {
  if (reserve_mib <= 0) return;
  uint64_t free_bytes = 0;
  try {
    free_bytes = env->FreeBytes(dir);
  } catch (const EInOutError&) {
    return;
  }
  // Widened before the shift, because 2048 MiB already exceeds a signed 32-bit number.
  if (LeavesReserve(free_bytes, document_bytes, static_cast<uint64_t>(reserve_mib) << 20)) return;
  throw EDownloadReserve(catalogue.GetMessage("ErrReserve") + " " + PathText(dir) + ", " + std::to_string(free_bytes) + ", " +
                         std::to_string(document_bytes) + ", " + std::to_string(reserve_mib));
}

}  // namespace tolva
