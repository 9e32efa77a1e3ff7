#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolva {

// An order file that runs keep leaving under its name (still being written),
// since when a run first left it, in seconds since 1970 on the client's clock.
struct LeftFile {
  std::string name;
  int64_t since = 0;
  bool operator==(const LeftFile&) const = default;
};

// What a run ended with, for the exit code and the status of the run.
struct RunResult {
  bool failed = false;      // the summary reports a failure
  int64_t uploaded = 0;     // orders the server accepted
  int64_t confirmations = 0;
  int64_t promotions = 0;
  int64_t delivery_notes = 0;
  int64_t pending = 0;      // order files found but not processed
  std::string failed_item;  // the first failed item, as the summary names it
  std::string first_error;  // the E: entries of that item, on one line
  // Order files set aside in the upload directory (by this run or earlier
  // ones), by name: every one in parked, and each also under its kind.
  std::vector<std::string> parked;
  std::vector<std::string> refused;                // the server refused it
  std::vector<std::string> unknown_outcome;        // the server may have it
  std::vector<std::string> accepted_not_archived;  // the server has it; not archived yet
  std::vector<std::string> changed_after_sending;  // the server has what was sent; the file changed since
  // Order files left under their name at the end of the run.
  std::vector<LeftFile> left;
};

}  // namespace tolva
