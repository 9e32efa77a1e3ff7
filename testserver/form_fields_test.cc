/*
 * Checks how a form post becomes fields: percent decoding alone, then the splitting of a body,
 * which decodes each name and value, and last the lookup by name.
 */
#include "testserver/form_fields.h"

#include <gtest/gtest.h>

namespace tolva::testserver {
namespace {

// Broken escapes pass through unchanged instead of failing, and decoded bytes need not be valid
// UTF-8. The expected "\0x" is given its length so that the NUL does not end it.
TEST(PercentDecodeTest, DecodesWhatTheClientEncodes) {
  struct Case {
    std::string encoded;
    std::string decoded;
  };
  const Case cases[] = {
      {"ITEM%20100%202", "ITEM 100 2"},
      {"a%26b%3Dc", "a&b=c"},
      {"%2B", "+"},
      {"+", " "},  // a blank as browsers send it
      {"%4a%4A", "JJ"},
      {"%E9%ff", "\xe9\xff"},
      {std::string("%00x"), std::string("\0x", 2)},
      {"100%", "100%"},      // no digits after '%'
      {"%4", "%4"},          // only one
      {"%zz%4g", "%zz%4g"},  // not hex
      {"-._~", "-._~"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecode(c.encoded), c.decoded) << c.encoded;
  }
}

TEST(ParseFormBodyTest, KeepsTheOrderAndDecodesEachField) {
  // Splitting comes before decoding, so %26 and %3D never separate anything: "line2=x%3Dy=z"
  // splits at its first raw '=' and gives "x=y=z". The two literals join to "%203", a blank and a
  // 3.
  Fields fields = ParseFormBody(
      "username=dealer&password=&versionnumber=1.0&line1=A%26B&line2=x%3Dy=z&checksum2=%20TOTAL%"
      "203");
  Fields expected = {{"username", "dealer"}, {"password", ""},   {"versionnumber", "1.0"},
                     {"line1", "A&B"},       {"line2", "x=y=z"}, {"checksum2", " TOTAL 3"}};
  EXPECT_EQ(fields, expected);
}

// An empty part vanishes, but "=v" is kept as a field with an empty name.
TEST(ParseFormBodyTest, HandlesOddParts) {
  struct Case {
    std::string body;
    Fields fields;
  };
  const Case cases[] = {
      {"", {}},
      {"&&", {}},
      {"flag", {{"flag", ""}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},  // both kept, in order
      {"%61=%62", {{"a", "b"}}},
      {"=v", {{"", "v"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseFormBody(c.body), c.fields) << c.body;
  }
}

// Names match by exact letter case, and an absent name gives nullptr, which keeps it apart from a
// field with an empty value.
TEST(FindFieldTest, TakesTheFirstFieldOfTheName) {
  Fields fields = {{"a", "1"}, {"A", "2"}, {"a", "3"}};
  ASSERT_NE(FindField(fields, "a"), nullptr);
  EXPECT_EQ(*FindField(fields, "a"), "1");
  EXPECT_EQ(*FindField(fields, "A"), "2");
  EXPECT_EQ(FindField(fields, "b"), nullptr);
}

}  // namespace
}  // namespace tolva::testserver
