#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/run_result.h"
#include "orders/order_journal.h"
#include "server/tolva_order_classes.h"

namespace tolva {

// What the run has done so far. A step (an order file, the further
// confirmations, a download section) has failed when it wrote an E: entry;
// the first such step is the one the summary names.
struct RunState {
  RunState(Env* env, const std::string& journal_file) : journal(env, journal_file) {}

  std::string upload_letter;  // the selector of a run that uploads
  uint8_t flags = 0;          // the run's flags (app/tolva_types.h)
  int64_t handled = 0;
  std::string item_in_hand;
  size_t errors_before_item = 0;
  std::string file_to_rename;  // the order file that failed, renamed in place at the end
  std::unique_ptr<TUpResult> upload;
  OrderJournal journal;
  bool journal_loaded = false;
  RunResult result;
};

enum class OrderFileOutcome { kDone, kLeftForNextRun, kFailed };

}  // namespace tolva
