/*
 * Refuses a document that would leave its directory too little space or too few free files, by
 * throwing EDownloadReserve. Space is checked before files, so when both run short the message
 * gives the space.
 */
#include "server/download_reserve.h"

#include <optional>

#include "messages/tolva_messages.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

void CheckFreeBytes(Env* env, const TTolvaMessages& catalogue, const std::string& dir, uint64_t document_bytes,
                    int32_t reserve_mib) {
  uint64_t free_bytes = 0;
  try {
    free_bytes = env->FreeBytes(dir);
  } catch (const EInOutError&) {
    return;
  }
  // The cast comes before the shift because 2048 MiB is already 2^31 bytes, too many for int32_t.
  // A negative reserve would become a huge one; the caller's > 0 test keeps it out.
  if (LeavesReserve(free_bytes, document_bytes, static_cast<uint64_t>(reserve_mib) << 20)) return;
  throw EDownloadReserve(catalogue.GetMessage("ErrReserve") + " " + PathText(dir) + ", " + std::to_string(free_bytes) +
                         ", " + std::to_string(document_bytes) + ", " + std::to_string(reserve_mib));
}

// A document takes one file: its temporary, which is renamed to its name.
void CheckFreeInodes(Env* env, const TTolvaMessages& catalogue, const std::string& dir, int32_t reserve_inodes) {
  std::optional<uint64_t> free_inodes;
  try {
    free_inodes = env->FreeInodes(dir);
  } catch (const EInOutError&) {
    return;
  }
  // The empty test must come before the dereference. With a reserve of 10, 11 free files pass (11
  // - 1 = 10) and 10 do not.
  if (!free_inodes || LeavesReserve(*free_inodes, 1, static_cast<uint64_t>(reserve_inodes))) return;
  throw EDownloadReserve(catalogue.GetMessage("ErrReserveInodes") + " " + PathText(dir) + ", " +
                         std::to_string(*free_inodes) + ", " + std::to_string(reserve_inodes));
}

}  // namespace

bool LeavesReserve(uint64_t free_bytes, uint64_t document_bytes, uint64_t reserve_bytes) {
  // The first test keeps the unsigned subtraction from wrapping: 5 - 6 would give UINT64_MAX and
  // meet every reserve.
  return document_bytes <= free_bytes && free_bytes - document_bytes >= reserve_bytes;
}

void CheckDownloadReserve(Env* env, const TTolvaMessages& catalogue, const std::string& dir,
                          uint64_t document_bytes, DownloadReserve reserve) {
  if (reserve.mib > 0) CheckFreeBytes(env, catalogue, dir, document_bytes, reserve.mib);
  if (reserve.inodes > 0) CheckFreeInodes(env, catalogue, dir, reserve.inodes);
}

}  // namespace tolva
