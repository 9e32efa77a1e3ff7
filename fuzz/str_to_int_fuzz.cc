// The integer conversion that reads every number the client gets from outside
// (answers, settings): TryStrToInt must agree with the plain reference on
// every text, and StrToInt must raise exactly EConvertError, naming the text,
// where there is no number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::fuzz;
  const std::string text(AsText(data, size));
  const std::optional<int32_t> expected = reference::StrToInt(text);
  ExpectEqual(tolva::TryStrToInt(text), expected, "TryStrToInt");
  try {
    int32_t value = tolva::StrToInt(text);
    if (!expected) Fail("StrToInt accepted a text that is no integer", Quoted(text));
    ExpectEqual(value, *expected, "StrToInt");
  } catch (const tolva::EConvertError& e) {
    if (expected) Fail("StrToInt raised for an integer", Quoted(text));
    // what() is a C string: the message reads up to a NUL of the text (texts
    // the client converts come from lines, which never hold one).
    std::string message = "'" + text + "' is not a valid integer value";
    ExpectEqual(std::string(e.what()), message.substr(0, message.find('\0')), "StrToInt's message");
  }
  return 0;
}
