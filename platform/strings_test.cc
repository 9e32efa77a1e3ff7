/*
 * These table-driven tests fix what the string helpers accept and return. Number parsing is
 * checked both as an optional result and as a raised error, trimming and case folding byte by
 * byte, and line splitting through a vector and through a range of views that must agree. The rows
 * of a table are independent, and the expectations don't stop the loop, so one run reports every
 * failing row.
 */
#include "platform/strings.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "tests/scoped_locale.h"

namespace tolva {
namespace {

struct IntCase {
  const char* text;
  // std::nullopt means that the text must be refused, which keeps a refusal apart from a parsed 0.
  std::optional<int32_t> expected;
};

// Decimal values must fit the signed range, while hex digits fill the 32 bits directly: $FFFFFFFF
// gives -1, though decimal 2147483648 is refused. A minus sign negates the hex value, so -$10 is
// -16.
TEST(StrToIntTest, AcceptsExactlyTheClientsIntegerForms) {
  const IntCase cases[] = {
      {"8080", 8080},
      {"+12", 12},
      {"-1", -1},
      {"  42", 42},  // leading spaces are allowed
      {"0042", 42},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"$FF", 255},
      {"x1f", 31},
      {"X1F", 31},
      {"0x10", 16},
      {"0X10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},  // a 32-bit pattern
      {"$123456789", std::nullopt},  // more than eight hex digits
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"8080x", std::nullopt},
      {"42 ", std::nullopt},  // trailing blanks fail
      {"\t42", std::nullopt},  // only spaces may lead
      {"4 2", std::nullopt},
      {"1e3", std::nullopt},
      {"$G", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryStrToInt(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(StrToIntTest, RaisesConvertErrorNamingTheText) {
  try {
    StrToInt("8080x");
    // Reached only when StrToInt returns; without it a missing error would pass unnoticed.
    FAIL() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'8080x' is not a valid integer value");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
}

TEST(TrimTest, RemovesControlCharactersAndBlanksAtBothEnds) {
  EXPECT_EQ(Trim(std::string("\x01\t 80 80 \r\n\0", 11)), "80 80");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimRight("  a  "), "  a");
  EXPECT_EQ(Trim("\x80x\xff"), "\x80x\xff");  // bytes above 127 are text
}

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
};

TEST(SplitLinesTest, BreaksAtEveryLineEndAndStopsAtNul) {
  // Rows with a NUL inside give their length, since a string built from a plain literal would end
  // at that NUL.
  const SplitCase cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"", {}},
      {"\r\n", {""}},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},
      {std::string("\0a", 2), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitLines(c.text), c.lines) << ::testing::PrintToString(c.text);
    // The view range must yield the same lines as SplitLines, empty ones included.
    const TextLines views(c.text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.lines) << ::testing::PrintToString(c.text);
  }
}

TEST(CaseTest, SameTextIgnoresCaseOnly) {
  EXPECT_TRUE(SameText("ResultCode", "RESULTCODE"));
  EXPECT_FALSE(SameText("resultcode ", "resultcode"));
  EXPECT_EQ(UpperCase("-dlonly"), "-DLONLY");
}

TEST(CaseTest, AsciiLettersFoldTheSameInATurkishLocale) {
  int locales = 0;
  for (const char* name : testing::kTurkishLocales) {
    testing::ScopedLocale locale(name);
    if (!locale.active()) continue;
    ++locales;
    EXPECT_TRUE(SameText("LINE1", "line1")) << name;
    EXPECT_TRUE(SameText("_I.txt", "_i.TXT")) << name;
    EXPECT_EQ(LowerCase("FILEUPLOADDIR"), "fileuploaddir") << name;
    EXPECT_EQ(LowerCase("PromoID"), "promoid") << name;
  }
  // Skipping keeps a run that checked no locale from counting as a pass.
  if (locales == 0) GTEST_SKIP() << "no Turkish locale on this machine; scripts/install-deps generates them";
}

}  // namespace
}  // namespace tolva
