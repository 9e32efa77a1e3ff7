#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace tolva {

class TTolvaMessages;

// Every saved document leaves DownloadReserveMiB free on the download
// directory's file system, so that a server offering document after document
// (a hostile one, or another in its place) cannot fill it.

// True when document_bytes taken from free_bytes leave at least reserve_bytes.
bool LeavesReserve(uint64_t free_bytes, uint64_t document_bytes, uint64_t reserve_bytes);

// Raises EDownloadReserve, with the catalogue's ErrReserve text and the
// numbers, when document_bytes saved in dir would leave less than
// reserve_mib MiB free there; a reserve of 0 asks nothing of the system.
// Where the free space cannot be read, the directory is missing or cannot
// be searched: the check leaves it to the write, whose failure names the
// document.
void CheckDownloadReserve(Env* env, const TTolvaMessages& catalogue, const std::string& dir,
                          uint64_t document_bytes, int32_t reserve_mib);

}  // namespace tolva
