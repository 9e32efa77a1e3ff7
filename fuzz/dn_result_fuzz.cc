// TDNResult, a delivery note: any text parses without a crash into the date,
// name, count, lines and check-text outcome the model gives.
#include <cstddef>
#include <cstdint>

#include "fuzz/record_reference.h"
#include "server/tolva_dnote_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::fuzz::reference;
  CheckRecordParse<tolva::TDNResult>(data, size, Kind::kDN);
  return 0;
}
