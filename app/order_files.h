#pragma once

#include <string>

#include "orders/order_names.h"
#include "platform/env.h"

namespace tolva {

// True when dir holds an entry that a run would take up as an order file of the letter.
bool HasOrderFiles(Env* env, const std::string& dir, const std::string& suffix_letter);

}  // namespace tolva
