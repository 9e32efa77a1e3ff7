#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/errors.h"
#include "server/tolva_order_classes.h"

namespace tolva {
namespace {

struct OrderFileCase {
  const char* what;
  std::string content;
  std::vector<std::string> lines;
  int32_t line_count;
  std::string checksum2;
};

TEST(UpDataTest, CountsOrderLinesAndTakesTheCheckTextFromTheTrailer) {
  const OrderFileCase cases[] = {
      {"empty line is kept but not counted", "ITEM 100 2\r\n\r\nITEM 200 1\r\nTOTAL 3\r\n",
       {"ITEM 100 2", "", "ITEM 200 1", "TOTAL 3"}, 3, " TOTAL 3"},
      {"trailing blanks of the trailer", "SUM 12345678   \r\n", {"SUM 12345678   "}, 1, "12345678"},
      {"long trailer gives its last 8", "X\r\n  SUM 0000012345  \r\n", {"X", "  SUM 0000012345  "}, 2, "00012345"},
      {"exactly 8", "12345678", {"12345678"}, 1, "12345678"},
      {"short trailer right-aligned", "END", {"END"}, 1, "     END"},
      {"tabs are trimmed too", "\tSUM 1\t\r\n", {"\tSUM 1\t"}, 1, "   SUM 1"},
      {"blank last line is counted, not the trailer", "ITEM\r\n   \r\n", {"ITEM", "   "}, 2, "    ITEM"},
      {"all blank", "   \r\n \t \r\n", {"   ", " \t "}, 2, ""},
      {"nothing at all", "", {}, 0, ""},
      {"only empty lines", "\r\n\r\n", {"", ""}, 0, ""},
      {"LF only", "A 1\nB 2\n", {"A 1", "B 2"}, 2, "     B 2"},
      {"CR only", "A 1\rB 2\r", {"A 1", "B 2"}, 2, "     B 2"},
      {"no final break", "A 1\r\nB 2", {"A 1", "B 2"}, 2, "     B 2"},
      {"NUL ends the content", std::string("ITEM 1\r\nITEM 2") + '\0' + "ITEM 3\r\nTOTAL 9\r\n",
       {"ITEM 1", "ITEM 2"}, 2, "  ITEM 2"},
      {"bytes above 127 are text", "\xC4\xD6\xDC \xE4\xF6\xFC\xDF", {"\xC4\xD6\xDC \xE4\xF6\xFC\xDF"}, 1,
       "\xC4\xD6\xDC \xE4\xF6\xFC\xDF"},
  };
  for (const OrderFileCase& c : cases) {
    TUpData data = TUpData::FromContent(c.content);
    EXPECT_EQ(data.Lines, c.lines) << c.what;
    EXPECT_EQ(data.LineCount, c.line_count) << c.what;
    EXPECT_EQ(data.Checksum2, c.checksum2) << c.what;
    EXPECT_EQ(data.DealerOrderNumber, "") << c.what;
  }
}

// Serves one file's content and records how it was opened.
class OneFileEnv : public EnvWrapper {
 public:
  explicit OneFileEnv(std::string content) : EnvWrapper(Env::Default()), content_(std::move(content)) {}

  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode) override {
    opened_path = path;
    opened_mode = mode;
    return std::make_unique<Content>(content_);
  }

  std::string opened_path;
  ShareMode opened_mode = ShareMode::kExclusive;

 private:
  struct Content : HeldFile {
    explicit Content(std::string text) : text_(std::move(text)) {}
    std::string ReadAll() override { return text_; }
    std::string text_;
  };
  std::string content_;
};

TEST(UpDataTest, LoadsThroughTheEnvKeepingWritersOff) {
  OneFileEnv env("ITEM 1\r\nTOTAL 1\r\n");
  TUpData data(&env, "/orders/up/4711_A.txt");
  EXPECT_EQ(env.opened_path, "/orders/up/4711_A.txt");
  EXPECT_EQ(env.opened_mode, ShareMode::kDenyWrite);
  EXPECT_EQ(data.Lines, (std::vector<std::string>{"ITEM 1", "TOTAL 1"}));
  EXPECT_EQ(data.LineCount, 2);
  EXPECT_EQ(data.Checksum2, " TOTAL 1");
}

TEST(UpDataTest, MissingFileRaisesTheOpenErrorNamingThePath) {
  const std::string path = "/nonexistent-tolva-dir/4711_A.txt";
  try {
    TUpData data(Env::Default(), path);
    FAIL() << "loaded a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tolva
