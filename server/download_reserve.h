#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace tolva {

class TTolvaMessages;

// Every saved document leaves DownloadReserveMiB free on the download
// directory's file system, and DownloadReserveInodes free files where the
// file system counts them, so that a server offering document after document
// (a hostile one, or another in its place) can fill neither its space nor its
// inodes.

// True when document_bytes taken from free_bytes leave at least reserve_bytes.
bool LeavesReserve(uint64_t free_bytes, uint64_t document_bytes, uint64_t reserve_bytes);

// What a download must leave free on its file system.
struct DownloadReserve {
  int32_t mib = 0;     // 0: the free space is not asked
  int32_t inodes = 0;  // 0: the free files are not asked
};

// Raises EDownloadReserve, with the catalogue's ErrReserve text and the
// numbers, when document_bytes saved in dir would leave less than
// reserve.mib MiB free there, or with ErrReserveInodes when the one file the
// document takes would leave fewer than reserve.inodes free files. Where a
// number cannot be read (the directory is missing or cannot be searched),
// the check leaves it to the write, whose failure names the document; a
// file system that counts no inodes has no inode reserve.
void CheckDownloadReserve(Env* env, const TTolvaMessages& catalogue, const std::string& dir,
                          uint64_t document_bytes, DownloadReserve reserve);

}  // namespace tolva
