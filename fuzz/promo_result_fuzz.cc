// TPromoResult, a promotion: any text parses without a crash into the count,
// id, lines and check-text outcome the model gives.
#include <cstddef>
#include <cstdint>

#include "fuzz/record_reference.h"
#include "server/tolva_promo_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::fuzz::reference;
  CheckRecordParse<tolva::TPromoResult>(data, size, Kind::kPromo);
  return 0;
}
