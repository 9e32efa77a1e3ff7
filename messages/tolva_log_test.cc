#include "messages/tolva_log.h"

#include <gtest/gtest.h>

#include "messages/tolva_messages.h"
#include "platform/errors.h"
#include "tests/form_fixture.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

using testing::ReadTextFile;
using testing::TempDir;
using testing::TestEnv;

class TolvaLogTest : public ::testing::Test {
 protected:
  TolvaLogTest() : env(dir.path() + "TolvaClient") {
    TolvaMessages = std::make_unique<TTolvaMessages>("[DE]\nSuccUp=hochgeladen\nEmpty=\n");
  }
  ~TolvaLogTest() override { TolvaMessages.reset(); }

  std::string Written(uint8_t level, const char* key, const std::string& argument, bool append, uint8_t code) {
    TTolvaLog log(&env, dir.path(), "run.log");
    log.WriteEntry(level, key, argument, append, code);
    return ReadTextFile(dir.path() + "run.log");
  }

  TempDir dir;
  TestEnv env;
};

struct EntryCase {
  uint8_t level;
  const char* key;
  const char* argument;
  bool append;
  uint8_t code;
  std::string line;  // "@" stands for the date-time text
};

TEST_F(TolvaLogTest, EntriesFollowTheLineLayout) {
  setlocale(LC_ALL, "C");
  const EntryCase cases[] = {
      {1, "SuccUp", "4711_A.txt", false, 1, "I:-1-[@]4711_A.txt hochgeladen\r\n"},
      {2, "SuccUp", "x", true, 255, "E:-255-[@]hochgeladen x\r\n"},
      {2, "SuccUp", "x", true, 0, "E:-0-[@]hochgeladen x\r\n"},
      {0, "SuccUp", "", true, 1, "hochgeladen \r\n"},
      {0, "SuccUp", "", false, 1, " hochgeladen\r\n"},
      {0, "Empty", "arg", true, 1, " arg\r\n"},
      {1, "Missing", "4711_A.txt", false, 1, "I:-1-[@]4711_A.txt Error: Message not found\r\n"},
  };
  for (const auto& c : cases) {
    std::string expected = c.line;
    size_t at = expected.find('@');
    if (at != std::string::npos) expected.replace(at, 1, "03/15/08 14:05:09");
    EXPECT_EQ(Written(c.level, c.key, c.argument, c.append, c.code), expected) << c.key << c.argument;
  }
}

struct EscapeCase {
  std::string argument;
  std::string shown;
};

// File names and server texts must not split or forge a line.
TEST_F(TolvaLogTest, ControlBytesOfAnArgumentAreShownEscapedOnOneLine) {
  setlocale(LC_ALL, "C");
  const EscapeCase cases[] = {
      {"4711_A.txt", "4711_A.txt"},
      {"x\r\nNo errors.", "x\\r\\nNo errors."},
      {"bad\rsourceflag=9", "bad\\rsourceflag=9"},
      {"a\nb", "a\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x1B[31m\x1F\x7F", "\\x01\\x1B[31m\\x1F\\x7F"},
      {"C:\\dir\\x01", "C:\\\\dir\\\\x01"},  // a literal backslash cannot pass for an escape
      {"\x80\xE4\xFF \xC3\xA4", "\x80\xE4\xFF \xC3\xA4"},  // 8-bit bytes as they are
      {" ~", " ~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(2, "SuccUp", c.argument, true, 1), "E:-1-[03/15/08 14:05:09]hochgeladen " + c.shown + "\r\n")
        << c.shown;
  }
  // The argument stands before the text just the same.
  EXPECT_EQ(Written(0, "SuccUp", "a\r\nb", false, 1), "a\\r\\nb hochgeladen\r\n");
}

TEST_F(TolvaLogTest, AtMidnightOnlyTheDateIsShown) {
  setlocale(LC_ALL, "C");
  env.now.tm_hour = env.now.tm_min = env.now.tm_sec = 0;
  EXPECT_EQ(Written(1, "SuccUp", "a", true, 1), "I:-1-[03/15/08]hochgeladen a\r\n");
  env.now.tm_sec = 1;
  EXPECT_EQ(Written(1, "SuccUp", "a", true, 1), "I:-1-[03/15/08 00:00:01]hochgeladen a\r\n");
}

TEST_F(TolvaLogTest, ANewLogReplacesTheLastRunsAndBlankLinesAreCrLf) {
  {
    TTolvaLog first(&env, dir.path(), "run.log");
    first.WriteEntry(0, "SuccUp", "first", true, 1);
  }
  TTolvaLog second(&env, dir.path(), "run.log");
  second.WriteBlankLine();
  second.WriteEntry(0, "SuccUp", "second", true, 1);
  EXPECT_EQ(ReadTextFile(dir.path() + "run.log"), "\r\nhochgeladen second\r\n");
}

TEST_F(TolvaLogTest, AHeldLogIsNeitherEmptiedNorOpenedAgain) {
  TTolvaLog first(&env, dir.path(), "run.log");
  first.WriteEntry(0, "SuccUp", "kept", true, 1);
  try {
    TTolvaLog second(&env, dir.path(), "run.log");
    FAIL() << "a second log on the same file was created";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + dir.path() + "run.log\". Resource temporarily unavailable");
  }
  EXPECT_EQ(ReadTextFile(dir.path() + "run.log"), "hochgeladen kept\r\n");
}

// A disk that takes only part of a line.
class ShortWriteEnv : public TestEnv {
 public:
  using TestEnv::TestEnv;
  std::unique_ptr<WritableFile> CreateLockedFile(const std::string&) override {
    return std::make_unique<ShortFile>();
  }

 private:
  struct ShortFile : WritableFile {
    void Append(std::string_view) override { throw EWriteError("Stream write error"); }
    void Sync() override {}
    void Close() override {}
  };
};

TEST_F(TolvaLogTest, AnEntryTheFileDoesNotTakeRaisesAndABlankLineDoesNot) {
  ShortWriteEnv short_env(dir.path() + "TolvaClient");
  TTolvaLog log(&short_env, dir.path(), "run.log");
  EXPECT_THROW(log.WriteEntry(1, "SuccUp", "x", true, 1), EWriteError);
  EXPECT_NO_THROW(log.WriteBlankLine());
}

}  // namespace
}  // namespace tolva
