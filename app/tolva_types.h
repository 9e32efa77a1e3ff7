#pragma once

namespace tolva {

// What a run does beside its order files.
struct RunOptions {
  bool download_only = false;   // -DLONLY
  bool promotions = false;      // -PROMO
  bool delivery_notes = false;  // -DN
  // Not on the command line: a run of --watch that takes the order files and
  // their confirmations, and downloads nothing else.
  bool orders_only = false;

  bool operator==(const RunOptions&) const = default;
};

}  // namespace tolva
