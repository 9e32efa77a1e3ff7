// The name=value lookup of the settings files (and of every answer): for any
// text, and after lines are added to it, TStringList keeps the lines the
// reference splits and finds for each name the value of its first line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/string_list.h"

namespace {

using namespace tolva::fuzz;

// The names worth asking for: each line's own name, the same in other letter
// cases and with a blank added, and a few that no line may carry.
std::set<std::string> NamesToAsk(const std::vector<std::string>& lines) {
  std::set<std::string> names = {"", "Host", "lang", "=", " ", "FileUploadDir", "line1"};
  for (const std::string& line : lines) {
    size_t eq = line.find('=');
    std::string name = line.substr(0, eq == std::string::npos ? line.size() : eq);
    std::string upper = name, lower = name;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    for (char& c : lower) c = reference::AsciiLower(c);
    names.insert({name, upper, lower, name + " ", " " + name, line});
    if (names.size() > 256) break;
  }
  return names;
}

void ExpectLookups(const tolva::TStringList& list, const std::vector<std::string>& lines) {
  ExpectEqual(list.Lines(), lines, "lines of the list");
  ExpectEqual(list.Count(), lines.size(), "Count");
  for (const std::string& name : NamesToAsk(lines)) {
    std::string actual = list.Values(name);
    std::string expected = reference::Value(lines, name);
    if (actual != expected) Fail("Values", "name " + Quoted(name) + "\nactual   " + Quoted(actual) + "\nexpected " + Quoted(expected));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const int added = provider.ConsumeIntegralInRange(0, 3);
  std::vector<std::string> extra;
  for (int i = 0; i < added; ++i) extra.push_back(provider.ConsumeRandomLengthString(64));
  const std::string text = provider.ConsumeRemainingBytesAsString();

  for (const std::string& locale : LookupLocales()) {
    std::setlocale(LC_ALL, locale.c_str());
    tolva::TStringList list;
    list.SetText(text);
    std::vector<std::string> lines = reference::SplitLines(text);
    ExpectLookups(list, lines);
    for (const std::string& line : extra) {
      list.Add(line);
      lines.push_back(line);
      ExpectLookups(list, lines);
    }
    list.Clear();
    ExpectLookups(list, {});
  }
  std::setlocale(LC_ALL, "C");
  return 0;
}
