#include "testserver/text.h"

#include <gtest/gtest.h>

namespace tolva::testserver {
namespace {

TEST(AsciiLowerTest, FoldsOnlyTheLettersAToZ) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  const Case cases[] = {
      {"Keep-Alive", "keep-alive"},
      {"APPLICATION/X-WWW-FORM-URLENCODED; charset=UTF-8",
       "application/x-www-form-urlencoded; charset=utf-8"},
      {"@[`{", "@[`{"},                          // the neighbours of A-Z and a-z
      {"\xc4\xd6\xdc\xc9", "\xc4\xd6\xdc\xc9"},  // bytes above 127 are not letters here
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.text), c.lowered) << c.text;
  }
}

TEST(DecodePercentEscapesTest, DecodesTwoHexDigitsAndLeavesEverythingElse) {
  struct Case {
    std::string escaped;
    std::string decoded;
  };
  const Case cases[] = {
      {"a%25b%0D%0A", "a%b\r\n"},
      {"%4a%4A%4f", "JJO"},
      {"%00", std::string("\0", 1)},
      {"%ff%FF", "\xff\xff"},
      {"+%2B", "++"},    // a '+' is no blank here
      {"%2541", "%41"},  // decoded once, not again
      {"%41", "A"},      // an escape that ends the text
      {"100%", "100%"},
      {"%4", "%4"},
      {"%g1%1g%%41", "%g1%1g%A"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodePercentEscapes(c.escaped), c.decoded) << c.escaped;
  }
}

}  // namespace
}  // namespace tolva::testserver
