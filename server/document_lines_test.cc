/*
 * Checks that TDocumentLines gives the same lines and the same saved text whether the lines are
 * appended one by one or viewed inside a server answer. SavedText writes the lines into a
 * StringFile, which keeps the bytes in memory for the tests to compare. An answer reaches the
 * lines through TNameValueText and View, and the lines then point into the answer's text, so the
 * answer has to outlive them.
 */
#include "server/document_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

// A file that keeps what is appended to it.
class StringFile : public WritableFile {
 public:
  void Append(std::string_view data) override { text += data; }
  void Sync() override {}
  void Close() override {}
  std::string text;
};

std::string SavedText(const TDocumentLines& lines) {
  StringFile file;
  lines.WriteSavedText(file);
  // The size is checked on the way, so callers cover it too: for "A" and an empty line it must be
  // 3 + 2 = 5 bytes.
  EXPECT_EQ(lines.SavedSize(), file.text.size());
  return file.text;
}

TEST(DocumentLinesTest, HoldsTheLinesAsTheTextTheyAreSavedAs) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string saved;
  };
  // A break ends each line instead of separating two, which is what tells no lines (no bytes) from
  // one empty line (CR LF).
  const Case cases[] = {
      {"none", {}, ""},
      {"one empty line", {""}, "\r\n"},
      {"empty lines between and after", {"A", "", "B", ""}, "A\r\n\r\nB\r\n\r\n"},
      {"8-bit characters and blanks as received", {"Ma\xDF  \xE4\xF6\xFC", "  "}, "Ma\xDF  \xE4\xF6\xFC\r\n  \r\n"},
  };
  for (const Case& c : cases) {
    TDocumentLines lines;
    for (const std::string& line : c.lines) lines.Append(line);
    EXPECT_EQ(SavedText(lines), c.saved) << c.what;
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

TEST(DocumentLinesTest, ClearStartsOver) {
  TDocumentLines lines = {"OLD", "LINES"};
  lines.Clear();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(SavedText(lines), "");
  lines.Append("NEW");
  EXPECT_EQ(SavedText(lines), "NEW\r\n");
  EXPECT_TRUE(lines == std::vector<std::string>{"NEW"});
}

// The lines of an answer are views into its text, and the saved text is
// made from there, whatever breaks the answer uses and where it ends.
TEST(DocumentLinesTest, LinesOfAnAnswerAreViewsIntoItSavedAsTheirLines) {
  struct Case {
    const char* what;
    std::string answer;
    size_t count;
    std::vector<std::string> lines;
  };
  // The count decides how many lines there are, not the answer: with a count of 3, a missing line2
  // becomes an empty line and line9 is ignored. The NUL case passes its length, 10, because a
  // string built from the bare literal would end at the NUL.
  const Case cases[] = {
      {"CR LF", "resultcode=1\r\nline1=A\r\nline2=\r\nline3=C C\r\n", 3, {"A", "", "C C"}},
      {"LF and lone CR", "line1=A\nline2=B\rline3=C\n", 3, {"A", "B", "C"}},
      {"last line without break", "line2=B\r\nline1=A", 2, {"A", "B"}},
      {"a missing line and one beyond the count", "line1=A\r\nline3=C\r\nline9=X\r\n", 3, {"A", "", "C"}},
      {"a break cut by a NUL", std::string("line1=A\r\0\n", 10), 1, {"A"}},
  };
  for (const Case& c : cases) {
    TNameValueText answer;
    answer.SetText(c.answer);
    TDocumentLines lines;
    lines.View(answer, c.count);
    EXPECT_TRUE(lines == c.lines) << c.what;
    std::string saved;
    for (const std::string& line : c.lines) saved += line + "\r\n";
    EXPECT_EQ(SavedText(lines), saved) << c.what;
    for (std::string_view line : lines) {
      // An empty line may stand for a field the answer lacks, so there need not be a place in the
      // text for it to point to.
      if (line.empty()) continue;
      EXPECT_TRUE(line.data() >= answer.Text().data() && line.data() < answer.Text().end()) << c.what;
    }
  }
}

TEST(DocumentLinesTest, ManyLinesOfAnAnswerAreSavedWhole) {
  // Line lengths vary with n % 97 and every third break is a lone LF, so the saved text cannot be
  // a plain copy of the answer.
  constexpr int kLines = 5000;
  std::string answer_text, saved;
  for (int n = 1; n <= kLines; ++n) {
    const std::string line = std::string(static_cast<size_t>(n % 97), 'x') + std::to_string(n);
    answer_text += "line" + std::to_string(n) + "=" + line + (n % 3 == 0 ? "\n" : "\r\n");
    saved += line + "\r\n";
  }
  // A line longer than a write.
  answer_text += "line" + std::to_string(kLines + 1) + "=" + std::string(100000, 'L') + "\r\n";
  saved += std::string(100000, 'L') + "\r\n";
  TNameValueText answer;
  answer.SetText(answer_text);
  TDocumentLines lines;
  lines.View(answer, kLines + 1);
  EXPECT_EQ(SavedText(lines), saved);
  // Appending to viewed lines replaces them: all 5001 are gone and "OWN" is the only line left.
  lines.Append("OWN");
  EXPECT_TRUE(lines == std::vector<std::string>{"OWN"});
}

}  // namespace
}  // namespace tolva
