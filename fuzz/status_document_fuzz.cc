// The status file as --status reads it back: any bytes (a file cut short,
// garbled, or written by something else) are read or refused, never more;
// and a document the client writes with any text in it reads back with that
// text, each byte of an 8-bit code page as its Latin-1 reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/status_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/text_encoding.h"

namespace {

// What the document's escapes make of text: valid UTF-8 as it is, any other
// byte as the UTF-8 of U+0000 to U+00FF.
std::string AsWritten(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (size_t length = tolva::Utf8SequenceAt(text, i)) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::fuzz;
  const std::string text(AsText(data, size));
  tolva::ParseStatusDocument(text);

  tolva::RunStatus status;
  status.run.failed_item = text;
  status.run.parked = {text, "x"};
  status.run.changed_after_sending = {text};
  status.run.left = {{text, 7}};
  const std::optional<tolva::StatusRead> read = tolva::ParseStatusDocument(tolva::StatusDocument(status));
  if (!read) Fail("a document the client wrote is not read", Quoted(text));
  const std::string written = AsWritten(text);
  ExpectEqual(read->run.failed_item, written, "failed_item");
  ExpectEqual(read->run.parked, std::vector<std::string>{written, "x"}, "parked");
  ExpectEqual(read->run.changed_after_sending, std::vector<std::string>{written}, "changed_after_sending");
  // "x" is of no kind (unless the text is "x" too): read as refused.
  ExpectEqual(read->run.refused, written == "x" ? std::vector<std::string>{} : std::vector<std::string>{"x"},
              "refused");
  if (read->run.left.size() != 1 || read->run.left[0].name != written || read->run.left[0].since != 7)
    Fail("left", Quoted(text));
  return 0;
}
