#include "server/document_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

TEST(DocumentLinesTest, HoldsTheLinesAsTheTextTheyAreSavedAs) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string saved;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"one empty line", {""}, "\r\n"},
      {"empty lines between and after", {"A", "", "B", ""}, "A\r\n\r\nB\r\n\r\n"},
      {"8-bit characters and blanks as received", {"Ma\xDF  \xE4\xF6\xFC", "  "}, "Ma\xDF  \xE4\xF6\xFC\r\n  \r\n"},
  };
  for (const Case& c : cases) {
    TDocumentLines lines;
    for (const std::string& line : c.lines) lines.Append(line);
    EXPECT_EQ(lines.SavedText(), c.saved) << c.what;
    ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
    EXPECT_EQ(lines.empty(), c.lines.empty()) << c.what;
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]) << c.what << ' ' << i;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << c.what;
    EXPECT_TRUE(lines == c.lines) << c.what;
  }
}

TEST(DocumentLinesTest, ComparesLineByLine) {
  const TDocumentLines lines = {"A", "", "B"};
  EXPECT_TRUE(lines == (std::vector<std::string>{"A", "", "B"}));
  EXPECT_FALSE(lines == (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(lines == (std::vector<std::string>{"A", "", "B", ""}));
  EXPECT_FALSE(lines == (std::vector<std::string>{"A", "", "b"}));
  EXPECT_TRUE(lines == (TDocumentLines{"A", "", "B"}));
  // The same saved text, cut into lines elsewhere.
  EXPECT_FALSE((TDocumentLines{"A\r\n", "B"}) == (TDocumentLines{"A", "", "B"}));
}

TEST(DocumentLinesTest, ClearAndReserveStartOver) {
  TDocumentLines lines = {"OLD", "LINES"};
  lines.Clear();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(lines.SavedText(), "");
  lines.Reserve(1000, 100000);
  lines.Append("NEW");
  EXPECT_EQ(lines.SavedText(), "NEW\r\n");
  EXPECT_TRUE(lines == std::vector<std::string>{"NEW"});
}

}  // namespace
}  // namespace tolva
