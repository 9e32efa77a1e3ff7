#include "platform/string_list.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tolva
