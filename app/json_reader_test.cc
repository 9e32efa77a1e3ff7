/*
 * Tests ParseJson from three sides: values and strings that must come back exactly, texts that
 * must be refused, and a status document that is cut short or has a byte changed. Refusal shows as
 * nullopt, so the tests that read whole tables or trees first assert that there is a value.
 */
#include "app/json_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace tolva {
namespace {

TEST(JsonReaderTest, ReadsEveryKindOfValue) {
  std::optional<JsonValue> value = ParseJson(
      " {\"n\": null, \"t\": true, \"f\": false, \"i\": -42, \"s\": \"x\",\n"
      "  \"a\": [1, \"two\", [], {}], \"o\": {\"name\": \"y\", \"since\": 9223372036854775807}}\r\n");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->kind, JsonValue::Kind::kObject);
  EXPECT_EQ(value->Member("n")->kind, JsonValue::Kind::kNull);
  EXPECT_TRUE(value->Member("t")->boolean);
  EXPECT_EQ(value->Member("f")->kind, JsonValue::Kind::kBool);
  EXPECT_FALSE(value->Member("f")->boolean);
  EXPECT_EQ(value->Member("i")->integer, -42);
  EXPECT_EQ(value->Member("s")->text, "x");
  const JsonValue& array = *value->Member("a");
  ASSERT_EQ(array.items.size(), 4u);
  EXPECT_EQ(array.items[0].integer, 1);
  EXPECT_EQ(array.items[1].text, "two");
  EXPECT_EQ(array.items[2].kind, JsonValue::Kind::kArray);
  EXPECT_EQ(array.items[3].kind, JsonValue::Kind::kObject);
  EXPECT_EQ(value->Member("o")->Member("since")->integer, INT64_MAX);
  EXPECT_EQ(value->Member("o")->Member("name")->text, "y");
  EXPECT_EQ(value->Member("missing"), nullptr);
  // An array has no member names, so the lookup must give nullptr even though the array holds
  // items.
  EXPECT_EQ(array.Member("a"), nullptr);
}

TEST(JsonReaderTest, StringsComeBackAsTheirBytes) {
  const struct {
    std::string json;
    std::string text;
  } cases[] = {
      {R"("say \"no\" \\ \/ now")", "say \"no\" \\ / now"},
      {R"("a\r\nb\tc\b\f")", "a\r\nb\tc\b\f"},
      {R"("\u0000\u001f\u007f")", std::string("\0\x1f\x7f", 3)},
      {R"("M\u00fcller \u20ac")", "M\xC3\xBCller \xE2\x82\xAC"},
      {R"("\uD83D\uDCE6")", "\xF0\x9F\x93\xA6"},
      {"\"M\xC3\xBCller\"", "M\xC3\xBCller"},
  };
  for (const auto& c : cases) {
    std::optional<JsonValue> value = ParseJson(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(value->text, c.text) << c.json;
  }
}

// The length 9 counts in the NUL after the closing brace, which must be refused like any other
// trailing byte. A hundred opening brackets are refused even with all their closing ones, which
// only the depth limit explains.
TEST(JsonReaderTest, RefusesWhatIsNoWholeDocument) {
  const std::string refused[] = {
      "",
      "   ",
      "{",
      "{\"a\": 1",
      "{\"a\": 1,}",
      "{\"a\" 1}",
      "{a: 1}",
      "[1, 2",
      "[1,,2]",
      "\"open",
      "\"\\",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\uD83D\"",
      "\"\\uDCE6\"",
      "\"\\uD83D\\u0041\"",
      "\"a\nb\"",
      "1.5",
      "1e3",
      "-",
      "01",
      "9223372036854775808",
      "-9223372036854775809",
      "tru",
      "nul",
      "{} {}",
      "{}x",
      std::string("{\"a\": 1}\0", 9),
      std::string(100, '['),
      std::string(100, '[') + std::string(100, ']'),
  };
  for (const std::string& text : refused) EXPECT_FALSE(ParseJson(text)) << text;
  // The lowest int64_t is read, while the number one below it is among the refused.
  EXPECT_EQ(ParseJson("-9223372036854775808")->integer, INT64_MIN);
  EXPECT_TRUE(ParseJson(std::string(16, '[') + std::string(16, ']')));
}

// A status file cut at any byte, or with any byte changed, is read or
// refused, never more.
TEST(JsonReaderTest, AnyCutOrGarbledDocumentIsReadOrRefused) {
  const std::string document =
      "{\n  \"start\": \"2008-03-15T14:05:09+01:00\",\n  \"end_unix\": 1205586360,\n  \"failed\": true,\n"
      "  \"parked\": [\"4711_A_2008-03-14_09-00-00.txt\"],\n"
      "  \"left\": [{\"name\": \"4712_A.txt\", \"since_unix\": 1205580000}],\n"
      "  \"first_error\": \"M\\u00fcller \\\"x\\\"\"\n}\n";
  ASSERT_TRUE(ParseJson(document));
  // The longest cut tried drops the closing brace and the newline; dropping the newline alone
  // would leave a whole document, which is rightly read.
  for (size_t cut = 0; cut + 1 < document.size(); ++cut) {
    EXPECT_FALSE(ParseJson(document.substr(0, cut))) << cut;
  }
  // The fixed seed gives the same changes in each run. A drawn byte may equal the one it replaces,
  // and then the document is simply read.
  std::mt19937 random(35);
  for (int round = 0; round < 20000; ++round) {
    std::string garbled = document;
    garbled[random() % garbled.size()] = static_cast<char>(random() % 256);
    // Read, it can only be the object: no byte outside a string makes another value of it.
    std::optional<JsonValue> value = ParseJson(garbled);
    if (value) {
      EXPECT_EQ(value->kind, JsonValue::Kind::kObject) << garbled;
    }
  }
}

}  // namespace
}  // namespace tolva
