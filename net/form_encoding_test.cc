/*
 * Holds the form encoder to literal expected bytes, first one value at a time, then for whole
 * bodies. One table of field lists and bodies drives three tests: the body written whole, its size
 * counted beforehand, and the body read in pieces. Since all three compare with the same literals,
 * a change to the escaping or joining in one path shows up as a mismatch there. The size test and
 * ListFields split each field at its first "=" themselves, because the counter and the reader take
 * head and value apart.
 */
#include "net/form_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tolva {
namespace {

struct ValueCase {
  // A std::string and not a C string, so that a value can hold a zero byte, as the row built with
  // an explicit length of 3 does.
  std::string value;
  std::string encoded;
};

class EncodeFormValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(EncodeFormValueTest, EncodesEveryByteButTheUnreserved) {
  EXPECT_EQ(EncodeFormValue(GetParam().value), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeFormValueTest,
    ::testing::Values(ValueCase{"", ""},
                      ValueCase{"AZaz09-._~", "AZaz09-._~"},
                      ValueCase{"a&b", "a%26b"},
                      ValueCase{"a b", "a%20b"},
                      ValueCase{"1+1=2", "1%2B1%3D2"},
                      ValueCase{"100%", "100%25"},
                      ValueCase{"/?#[]@!$'()*,;:", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A"},
                      ValueCase{"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
                      ValueCase{"\r\n\t", "%0D%0A%09"},
                      ValueCase{std::string("a\0b", 3), "a%00b"},
                      ValueCase{"M\xFC" "ller \xE9t\xE9", "M%FCller%20%E9t%E9"},
                      ValueCase{"\x7F\x80\xFF", "%7F%80%FF"}));

TEST(EncodeFormValueTest, EveryByteOutsideTheUnreservedSetBecomesUpperCaseHex) {
  // The counter is an int because a one-byte type could not reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    // Room for "%", two hex digits and the terminating zero. The digits are printed from the int,
    // not from c, which may be negative from 128 up: 233 gives "%E9".
    char expected[4];
    std::snprintf(expected, sizeof expected, "%%%02X", byte);
    EXPECT_EQ(EncodeFormValue(std::string(1, c)), unreserved ? std::string(1, c) : std::string(expected))
        << "byte " << byte;
  }
}

struct BodyCase {
  std::vector<std::string> fields;
  std::string body;
};

class EncodeFormBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(EncodeFormBodyTest, JoinsFieldsInOrder) { EXPECT_EQ(EncodeFormBody(GetParam().fields), GetParam().body); }

// The count must match the writing to the byte, or a large body is copied
// while it grows.
TEST_P(EncodeFormBodyTest, CountsTheBodyExactlyBeforeWritingIt) {
  FormBodySize size;
  for (const std::string& field : GetParam().fields) {
    const size_t equals = field.find('=');
    // The head keeps its "=": in "line1=a=b&c" the first "=" is at 5, so the head is the 6 bytes
    // "line1=" and the value "a=b&c". Without "=" the head is the whole field, and substr at the
    // field's size gives an empty value.
    const size_t head = equals == std::string::npos ? field.size() : equals + 1;
    size.Add(std::string_view(field).substr(0, head), std::string_view(field).substr(head));
  }
  EXPECT_EQ(size.bytes(), GetParam().body.size());
}

TEST(BuildFormBodyTest, WritesTheFieldsHandedInOneBufferOfTheirSize) {
  // Every byte of this value triples, so 1000 bytes become 3000 and a size counted from the raw
  // value would fall far short.
  const std::string line(1000, '&');
  // The parameter is auto& because the same lambda runs first with a FormBodySize and then with a
  // FormBodyWriter.
  const std::string body = BuildFormBody([&line](auto& add) {
    add.Add("username=", "dealer 1");
    add.Add("line1=", line);
    add.Add("checksum1=", "");
  });
  EXPECT_EQ(body, "username=dealer%201&line1=" + EncodeFormValue(line) + "&checksum1=");
}

// Hands out the fields of a list as they are split for a body.
class ListFields final : public FormFields {
 public:
  // Keeps a reference, so the list must outlive this object; the views handed out point into its
  // strings.
  explicit ListFields(const std::vector<std::string>& fields) : fields_(fields) {}
  std::optional<FormField> Next() override {
    if (next_ == fields_.size()) return std::nullopt;
    const std::string_view field = fields_[next_++];
    // Gives the head's length, "=" included. Without "=" find returns npos and the minimum picks
    // the last index: "bare" gives 3 + 1 = 4, all of it head. For an empty field both operands are
    // npos and adding 1 wraps to 0.
    const size_t head = std::min(field.find('='), field.size() - 1) + 1;
    return FormField{field.substr(0, head), field.substr(head)};
  }

 private:
  const std::vector<std::string>& fields_;
  size_t next_ = 0;
};

// Every piece size, also one that ends inside an escape, gives the bytes of
// the body written whole, and the count matches them.
TEST_P(EncodeFormBodyTest, ReadsTheBodyInPiecesOfAnySizeAsWrittenWhole) {
  // Counting uses up the fields, so each reader below starts on a fresh ListFields.
  ListFields counted(GetParam().fields);
  EXPECT_EQ(FormBodySizeOf(counted), GetParam().body.size());
  // Sizes 1 and 2 are smaller than a three-byte escape, which must then be carried over into later
  // reads; 4096 takes any body of the table in one read.
  for (const size_t piece : {1, 2, 3, 4, 5, 7, 64, 4096}) {
    ListFields fields(GetParam().fields);
    FormBodyReader reader(fields);
    std::string body;
    char buffer[4096];
    for (size_t n; (n = reader.Read(buffer, piece)) != 0;) {
      ASSERT_LE(n, piece);
      body.append(buffer, n);
      // Ends the test once too much has come out, so a reader that keeps producing bytes fails
      // here and does not loop forever.
      ASSERT_LE(body.size(), GetParam().body.size()) << "piece " << piece;
    }
    EXPECT_EQ(body, GetParam().body) << "piece " << piece;
    // A finished reader must go on answering 0.
    EXPECT_EQ(reader.Read(buffer, piece), 0u) << "piece " << piece;
  }
}

// Each row runs through all three tests above. Rows with empty values check that "&" depends on a
// field having gone before, not on bytes of value written.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeFormBodyTest,
    ::testing::Values(BodyCase{{}, ""},
                      BodyCase{{"username=dealer"}, "username=dealer"},
                      BodyCase{{"username=dealer", "password=", "versionnumber=1.0"},
                               "username=dealer&password=&versionnumber=1.0"},
                      // Only the first "=" separates; later ones belong to the value.
                      BodyCase{{"line1=a=b&c"}, "line1=a%3Db%26c"},
                      BodyCase{{"line2=x y", "line1=+"}, "line2=x%20y&line1=%2B"},
                      BodyCase{{"=v"}, "=v"},
                      BodyCase{{"bare"}, "bare"},
                      BodyCase{{"a=", "b="}, "a=&b="},
                      BodyCase{{"a=", "=", "b=&"}, "a=&=&b=%26"},
                      BodyCase{{"line1=\xFF\x80%+&=", "line2=\r\r", "line3=~-._ a"},
                               "line1=%FF%80%25%2B%26%3D&line2=%0D%0D&line3=~-._%20a"}));

}  // namespace
}  // namespace tolva
