#include "server/transport_text.h"

#include <gtest/gtest.h>

namespace tolva {
namespace {

TEST(FlattenMessageTest, TurnsEveryCrLfPairIntoTwoSpaces) {
  const struct {
    std::string text;
    std::string flat;
  } cases[] = {
      {"Socket Error # 111\r\nConnection refused.", "Socket Error # 111  Connection refused."},
      {"ends\r\n", "ends  "},
      {"\r\nbegins", "  begins"},
      {"a\r\n\r\nb", "a    b"},
      {"lone\nLF", "lone\nLF"},
      {"lone\rCR", "lone\rCR"},
      {"\n\r", "\n\r"},
      {"\r\r\n", "\r  "},
      {"\r\n\n", "  \n"},
      {"", ""},
      {"plain", "plain"},
      {std::string("nul\0\r\n", 6), std::string("nul\0  ", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FlattenMessage(c.text), c.flat);
    EXPECT_EQ(FlattenMessage(c.text).size(), c.text.size());
  }
}

TEST(LocalFailureResponseTest, ThreeLinesWithoutAFinalBreak) {
  EXPECT_EQ(LocalFailureResponse("No lines"), "resultcode=0\r\nresultmessage=No lines\r\nsourceflag=1");
  EXPECT_EQ(LocalFailureResponse(""), "resultcode=0\r\nresultmessage=\r\nsourceflag=1");
}

}  // namespace
}  // namespace tolva
