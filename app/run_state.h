#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/run_result.h"
#include "orders/order_run.h"

namespace tolva {

// What the run has done so far. A step (an order file, the further
// confirmations, a download section) has failed when it wrote an E: entry;
// the first such step is the one the summary names.
struct RunState {
  int64_t handled = 0;
  std::string item_in_hand;
  size_t errors_before_item = 0;
  OrderRun* orders = nullptr;  // the order path of the run
  RunResult result;
};

}  // namespace tolva
