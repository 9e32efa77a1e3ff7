// TSONResult, the answer to a request for the next system order number: any
// text parses without a crash into the fields the model gives.
#include <cstddef>
#include <cstdint>

#include "fuzz/record_reference.h"
#include "server/tolva_order_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::fuzz::reference;
  CheckRecordParse<tolva::TSONResult>(data, size, Kind::kSON);
  return 0;
}
