// TCommonResult, the generic answer: any text parses without a crash into
// exactly the head that the model of the answer format gives.
#include <cstddef>
#include <cstdint>

#include "fuzz/record_reference.h"
#include "server/tolva_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::fuzz::reference;
  CheckRecordParse<tolva::TCommonResult>(data, size, Kind::kCommon);
  return 0;
}
