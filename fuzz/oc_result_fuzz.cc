// TOCResult, an order confirmation: any text parses without a crash into the
// lines and the check-text outcome the model gives (trailing blanks of the
// last line are not compared).
#include <cstddef>
#include <cstdint>

#include "fuzz/record_reference.h"
#include "server/tolva_order_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::fuzz::reference;
  CheckRecordParse<tolva::TOCResult>(data, size, Kind::kOC);
  return 0;
}
