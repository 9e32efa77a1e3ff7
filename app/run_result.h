#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolva {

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
  // ones), by name; each is also under its kind.
  std::vector<std::string> parked;
  std::vector<std::string> refused;
  std::vector<std::string> unknown_outcome;
  std::vector<std::string> accepted_not_archived;
  std::vector<std::string> changed_after_sending;
};

}  // namespace tolva
