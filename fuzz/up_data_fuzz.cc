// The order file as loaded for upload: whatever another program wrote, no
// order line is lost or changed, the count is that of the non-empty lines,
// and the check text is the one the trailer gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/tolva_order_classes.h"

namespace {

using namespace tolva::fuzz;

std::string ExpectedChecksum2(const std::vector<std::string>& lines) {
  for (size_t i = lines.size(); i-- > 0;) {
    std::string trailer = reference::Trim(lines[i]);
    if (trailer.empty()) continue;
    if (trailer.size() > 8) trailer = trailer.substr(trailer.size() - 8);
    while (trailer.size() < 8) trailer.insert(trailer.begin(), ' ');
    return trailer;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(AsText(data, size));
  const tolva::TUpData up_data = tolva::TUpData::FromContent(content);

  const std::vector<std::string> lines = reference::SplitLines(content);
  const tolva::TextLines views = up_data.Lines();
  ExpectEqual(std::vector<std::string>(views.begin(), views.end()), lines, "Lines");
  int32_t count = 0;
  for (const std::string& line : lines) count += line.empty() ? 0 : 1;
  ExpectEqual(up_data.LineCount, count, "LineCount");
  ExpectEqual(up_data.CountLines(), count, "CountLines");
  const std::string checksum2 = ExpectedChecksum2(lines);
  ExpectEqual(up_data.Checksum2, checksum2, "Checksum2");
  ExpectEqual(up_data.GetChecksum2(), checksum2, "GetChecksum2");
  ExpectEqual(up_data.DealerOrderNumber, std::string(), "DealerOrderNumber");

  // Every byte before a NUL is in a line or is a line break: nothing is lost.
  std::string kept(content.substr(0, content.find('\0')));
  size_t bytes = 0;
  for (std::string_view line : views) bytes += line.size();
  size_t breaks = 0;
  for (char c : kept) breaks += (c == '\r' || c == '\n') ? 1 : 0;
  if (bytes + breaks != kept.size()) Fail("bytes of the order file lost", Quoted(content));
  return 0;
}
