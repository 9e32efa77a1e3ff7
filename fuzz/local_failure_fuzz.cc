// A failure text the client caught (a status line, a system message, a
// server's words) becomes a record's failure: whatever its bytes, the record
// says code 0 and source flag 1, the message is the text on one line, and no
// part of the text sets any other field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/tolva_order_classes.h"
#include "server/transport_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::fuzz;
  const std::string text(AsText(data, size));
  tolva::TUpResult record(RecordCatalogue());
  record.ResultCode = 1;
  record.SourceFlag = 0;
  tolva::SetLocalFailure(record, text);
  ExpectEqual(static_cast<int>(record.ResultCode), 0, "ResultCode");
  ExpectEqual(static_cast<int>(record.SourceFlag), 1, "SourceFlag");
  ExpectEqual(record.SystemOrderNumber, 0, "SystemOrderNumber");
  ExpectEqual(record.ResultMessage.size(), text.size(), "the message's length");
  for (size_t i = 0; i < text.size(); ++i) {
    const bool line_end = text[i] == '\r' || text[i] == '\n';
    const char expected = line_end ? ' ' : text[i];
    if (record.ResultMessage[i] != expected) Fail("the message differs from the text on one line", Quoted(text));
  }
  return 0;
}
