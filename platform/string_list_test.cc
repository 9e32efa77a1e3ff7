#include "platform/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scoped_locale.h"

namespace tolva {
namespace {

TEST(StringListValuesTest, FirstLineOfTheNameWinsIgnoringCase) {
  TStringList list;
  list.SetText(
      "no separator here\r\n"
      "HOST=first \r\n"
      "host=second\r\n"
      "Port =8080\n"
      "#Path=x\r"
      "\xEF\xBB\xBFUser=bom\n"
      "empty=\n"
      "expr=a=b=c");
  EXPECT_EQ(list.Values("Host"), "first ");  // untrimmed
  EXPECT_EQ(list.Values("Port"), "");        // the blank belongs to the name
  EXPECT_EQ(list.Values("Port "), "8080");
  EXPECT_EQ(list.Values("#Path"), "x");      // no comment character
  EXPECT_EQ(list.Values("User"), "");        // a byte-order mark is part of the name
  EXPECT_EQ(list.Values("empty"), "");
  EXPECT_EQ(list.Values("expr"), "a=b=c");
  EXPECT_EQ(list.Values("missing"), "");
}

TEST(StringListValuesTest, LookupFollowsChangesOfTheContent) {
  TStringList list;
  list.SetText("a=1");
  EXPECT_EQ(list.Values("a"), "1");
  list.Add("b=2");
  EXPECT_EQ(list.Values("b"), "2");
  list.SetText("a=3");
  EXPECT_EQ(list.Values("a"), "3");
  EXPECT_EQ(list.Values("b"), "");
  list.Clear();
  EXPECT_EQ(list.Values("a"), "");
}

// A Turkish locale lowers "I" to a dotless i, or not at all: the names of
// settings and answers must still match in any letter case.
TEST(StringListValuesTest, NamesIgnoreTheCaseOfAsciiLettersInATurkishLocale) {
  int locales = 0;
  for (const char* name : testing::kTurkishLocales) {
    testing::ScopedLocale locale(name);
    if (!locale.active()) continue;
    ++locales;
    TStringList list;
    list.SetText("FILEUPLOADDIR=upload\r\nLINE1=first\r\npromotionid=7\r\n");
    EXPECT_EQ(list.Values("FileUploadDir"), "upload") << name;
    EXPECT_EQ(list.Values("line1"), "first") << name;
    EXPECT_EQ(list.Values("PROMOTIONID"), "7") << name;
  }
  if (locales == 0) GTEST_SKIP() << "no Turkish locale on this machine; scripts/install-deps generates them";
}

// TNameValueText holds an answer whole; it must find exactly what TStringList
// finds in the same text, for every name a line of the text carries in any
// letter case, and for names no line carries.
TEST(NameValueTextTest, FindsWhatTheStringListFinds) {
  const std::string texts[] = {
      "no separator here\r\nHOST=first \r\nhost=second\r\nPort =8080\n#Path=x\r"
      "\xEF\xBB\xBFUser=bom\nempty=\nexpr=a=b=c",
      "a=1\r\n\r\n=nameless\r\nA=2\n\rb=\r\r\n",
      "resultcode=1\r\nline1=x\r\nLINE1=y\r\nline10=z\r\nline1 =w\r\nline=v",
      "Ma\xDF=\xE4\xF6\xFC\r\nMA\xDF=2\r\nL\xDDNE1=turkish\r\nl\xFDne1=dotless\r\nline1=plain",
      "last=line without break",
      "",
      // Document lines are found by number: up to the count of lines, in
      // decimal without a leading zero, the first of a number winning.
      "line2=B\r\nline1=A\nLINE2=b\rline0=zero\r\nline01=lead\nline9=beyond\r\nline+3=sign\r\n"
      "line4294967297=wrapped\r\nline99999999999=long\r\nline3\r\nline4=\r\nline5=last",
      "line1=only",
  };
  const std::vector<std::string> absent = {"", "missing", "line2", "Port", "User", "line3", "line6", "line0"};
  for (const std::string& text : texts) {
    TStringList list;
    list.SetText(text);
    TNameValueText answer;
    answer.SetText(text);
    EXPECT_EQ(answer.Count(), list.Count()) << text;
    std::vector<std::string> names = absent;
    for (const std::string& line : list.Lines()) {
      std::string name = line.substr(0, line.find('='));
      names.push_back(name);
      names.push_back(UpperCase(name));
      names.push_back(LowerCase(name));
    }
    for (const std::string& name : names) EXPECT_EQ(answer.Values(name), list.Values(name)) << name;
  }
}

TEST(NameValueTextTest, ValuesAndLinesAreViewsIntoTheTextItTookOver) {
  std::string text = "resultcode=1\r\nresultmessage=ok\nchecksum1=2\rline1=A";
  const char* const held = text.data();
  TNameValueText answer;
  answer.SetText(std::move(text));
  std::string_view message = answer.Values("ResultMessage");
  EXPECT_EQ(message, "ok");
  EXPECT_EQ(message.data(), held + 28);
  EXPECT_EQ(answer.Lines(),
            (std::vector<std::string_view>{"resultcode=1", "resultmessage=ok", "checksum1=2", "line1=A"}));
  EXPECT_EQ(answer.Lines()[3].data(), held + 43);
  EXPECT_EQ(answer.Size(), 50u);
}

TEST(NameValueTextTest, ANulEndsTheTextAndANewTextReplacesTheOld) {
  TNameValueText answer;
  answer.SetText(std::string("a=1\r\nb=2", 8) + std::string("\0c=3\r\nd=4", 9));
  EXPECT_EQ(answer.Count(), 2u);
  EXPECT_EQ(answer.Size(), 8u);
  EXPECT_EQ(answer.Values("b"), "2");
  EXPECT_EQ(answer.Values("c"), "");
  answer.SetText("c=5");
  EXPECT_EQ(answer.Count(), 1u);
  EXPECT_EQ(answer.Values("c"), "5");
  EXPECT_EQ(answer.Values("a"), "");
  answer.SetText("");
  EXPECT_EQ(answer.Count(), 0u);
  EXPECT_EQ(answer.Values("c"), "");
}

// Thousands of names make the index grow many times; every name must keep
// its first line, also where later lines repeat it in another letter case.
TEST(NameValueTextTest, KeepsTheFirstLineOfEachOfManyNames) {
  constexpr int kNames = 5000;
  std::string text;
  for (int n = 0; n < kNames; ++n) text += "name" + std::to_string(n) + "=first " + std::to_string(n) + "\r\n";
  for (int n = 0; n < kNames; ++n) text += "NAME" + std::to_string(n) + "=second\r\n";
  TNameValueText answer;
  answer.SetText(text);
  ASSERT_EQ(answer.Count(), 2u * kNames);
  for (int n = 0; n < kNames; ++n) {
    ASSERT_EQ(answer.Values("Name" + std::to_string(n)), "first " + std::to_string(n)) << n;
  }
  EXPECT_EQ(answer.Values("name" + std::to_string(kNames)), "");
}

TEST(NameValueTextTest, NamesIgnoreTheCaseOfAsciiLettersInATurkishLocale) {
  int locales = 0;
  for (const char* name : testing::kTurkishLocales) {
    testing::ScopedLocale locale(name);
    if (!locale.active()) continue;
    ++locales;
    TNameValueText answer;
    answer.SetText("RESULTCODE=1\r\nLINE1=first\r\npromotionid=7\r\n");
    EXPECT_EQ(answer.Values("resultcode"), "1") << name;
    EXPECT_EQ(answer.Values("line1"), "first") << name;
    EXPECT_EQ(answer.Values("PROMOTIONID"), "7") << name;
  }
  if (locales == 0) GTEST_SKIP() << "no Turkish locale on this machine; scripts/install-deps generates them";
}

}  // namespace
}  // namespace tolva
