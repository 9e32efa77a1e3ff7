// TUpResult, the answer to an order upload: any text parses without a crash
// into the fields the model gives, and the only failure that may leave the
// parse is the conversion error of a systemordernumber that is no integer.
#include <cstddef>
#include <cstdint>

#include "fuzz/record_reference.h"
#include "server/tolva_order_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::fuzz::reference;
  CheckRecordParse<tolva::TUpResult>(data, size, Kind::kUp);
  return 0;
}
