/*
 * Pins how failure text is put on one line and how a failure found by the client is stored in a
 * record. Both tests walk a table of inputs and expected texts. SetLocalFailure also turns each CR
 * or LF that FlattenMessage leaves into a space, so a lone break stays in the first table and is
 * gone in the second.
 */
#include "server/transport_text.h"

#include <gtest/gtest.h>

#include "messages/tolva_messages.h"
#include "server/tolva_order_classes.h"

namespace tolva {
namespace {

TEST(FlattenMessageTest, TurnsEveryCrLfPairIntoTwoSpaces) {
  // In "\r\r\n" the first CR is followed by another CR, so it stays and the pair after it becomes
  // two spaces: "\r  ", still three bytes.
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

// Server text that reaches a local failure (a status line, a system message)
// must not be able to set any other field of the record.
TEST(SetLocalFailureTest, KeepsAnyMessageInOneField) {
  const struct {
    std::string message;
    std::string stored;
  } cases[] = {
      {"No lines", "No lines"},
      {"", ""},
      {"Socket Error # 111\r\nConnection refused", "Socket Error # 111  Connection refused"},
      {"HTTP/1.1 500 bad\rsourceflag=9", "HTTP/1.1 500 bad sourceflag=9"},
      {"HTTP/1.1 500 bad\rsystemordernumber=abc", "HTTP/1.1 500 bad systemordernumber=abc"},
      {"first\nresultcode=1", "first resultcode=1"},
  };
  const TTolvaMessages catalogue("");
  for (const auto& c : cases) {
    TUpResult record(catalogue);
    // Starts at 1 so that the 0 expected below can only come from SetLocalFailure.
    record.ResultCode = 1;
    SetLocalFailure(record, c.message);
    EXPECT_EQ(record.ResultCode, 0) << c.message;
    EXPECT_EQ(record.SourceFlag, 1) << c.message;
    EXPECT_EQ(record.ResultMessage, c.stored);
    EXPECT_EQ(record.SystemOrderNumber, 0);
  }
}

}  // namespace
}  // namespace tolva
