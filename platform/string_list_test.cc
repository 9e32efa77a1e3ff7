#include "platform/string_list.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tolva
