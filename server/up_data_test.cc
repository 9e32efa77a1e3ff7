/*
 * Checks how the content of an order file becomes a TUpData and when a file is refused. Parsing is
 * tested on literal texts through FromContent; loading goes through OneFileEnv, whose held file
 * can report one state at the open and another once it has been read. The constructor is given the
 * state the file settled at, and EFileBusy is expected when the state at the open or after the
 * read differs from it. The result of the sync during a load shows up later, in IsOnDiskAs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "server/tolva_order_classes.h"

namespace tolva {
namespace {

// Copies the lines into a vector, so that EXPECT_EQ can compare them with a literal list and print
// both on a mismatch.
std::vector<std::string> LinesOf(const TUpData& data) {
  const TextLines lines = data.Lines();
  return std::vector<std::string>(lines.begin(), lines.end());
}

// The expected results for one content. line_count leaves out lines of length zero but counts
// those holding only blanks. checksum2 comes from the last line that is not blank: trimmed, cut to
// its last 8 bytes or padded on the left to 8, and empty if there is no such line. "  SUM
// 0000012345  " is trimmed to "SUM 0000012345" and gives "00012345"; "END" gives five spaces and
// "END".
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
    // FromContent takes a text with a NUL and stops there, so that "TOTAL 9" after it is not the
    // trailer; a load through an Env refuses such a file instead.
    TUpData data = TUpData::FromContent(c.content);
    EXPECT_EQ(LinesOf(data), c.lines) << c.what;
    EXPECT_EQ(data.LineCount, c.line_count) << c.what;
    EXPECT_EQ(data.Checksum2, c.checksum2) << c.what;
    // The content alone sets no order number, even where the trailer holds digits.
    EXPECT_EQ(data.DealerOrderNumber, "") << c.what;
  }
}

// The state the served file settled at, unless a case says otherwise.
constexpr FileState kSettled{5, 1000'000000000, 1000'000000000};

// Serves one file's content as a writer left it, and records how it was opened.
class OneFileEnv : public EnvWrapper {
 public:
  struct Served {
    std::string content;
    bool leased = true;
    // What State() gives at the open and after the read.
    FileState before = kSettled;
    // Takes its default from the member above, which works because members are initialized in the
    // order of declaration. A test that sets only before thus gets a file that does not change
    // while it is read.
    FileState after = before;
    bool sync_fails = false;
  };
  explicit OneFileEnv(Served served) : EnvWrapper(Env::Default()), served_(std::move(served)) {}

  using EnvWrapper::OpenHeld;
  // The file handed out refers to served_ and does not copy it, so this env must outlive it.
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) override {
    opened_path = path;
    opened_mode = mode;
    opened_links = links;
    return std::make_unique<File>(served_);
  }

  std::string opened_path;
  // This and opened_links start at values other than those the load test expects, so its checks
  // fail if the open is not recorded or asks for another mode.
  ShareMode opened_mode = ShareMode::kExclusive;
  Links opened_links = Links::kFollow;

 private:
  struct File : HeldFile {
    explicit File(const Served& served) : served_(served) {}
    std::string ReadAll() override {
      // From here on State() gives after, which plays a writer changing the file between the open
      // and the end of the read.
      read_ = true;
      return served_.content;
    }
    bool Leased() override { return served_.leased; }
    FileState State() override { return read_ ? served_.after : served_.before; }
    void Sync() override {
      if (served_.sync_fails) throw EInOutError("Cannot sync file: Input/output error");
    }
    const Served& served_;
    bool read_ = false;
  };
  Served served_;
};

TEST(UpDataTest, LoadsThroughTheEnvKeepingWritersOffAndRefusingLinks) {
  OneFileEnv env({.content = "ITEM 1\r\nTOTAL 1\r\n"});
  TUpData data(&env, "/orders/up/4711_A.txt", kSettled);
  EXPECT_EQ(env.opened_path, "/orders/up/4711_A.txt");
  EXPECT_EQ(env.opened_mode, ShareMode::kDenyWrite);
  EXPECT_EQ(env.opened_links, Links::kRefuse);
  EXPECT_EQ(LinesOf(data), (std::vector<std::string>{"ITEM 1", "TOTAL 1"}));
  EXPECT_EQ(data.LineCount, 2);
  EXPECT_EQ(data.Checksum2, " TOTAL 1");
}

// settled is what the caller saw earlier, and after is what the file reports once read. A
// difference in size or in either time is enough for busy, so a write that keeps the size is still
// noticed.
struct UnchangedCase {
  const char* what;
  FileState settled;
  FileState after;  // before is {5, 1000 s, 1000 s}
  bool busy;
};

TEST(UpDataTest, OnlyAFileStillAsItSettledIsTaken) {
  constexpr int64_t s = 1'000000000;
  const FileState before{5, 1000 * s, 1000 * s};
  const UnchangedCase cases[] = {
      {"as it settled", before, before, false},
      {"written after it settled", {4, 999 * s, 999 * s}, before, true},
      {"only the change time moved since", {5, 1000 * s, 999 * s}, before, true},
      {"grew while read", before, {9, 1000 * s, 1000 * s}, true},
      {"written while read, same size", before, {5, 1001 * s, 1001 * s}, true},
      {"only the change time moved while read", before, {5, 1000 * s, 1001 * s}, true},
  };
  for (const UnchangedCase& c : cases) {
    // Leased or not: a lease held now says nothing of the writes before it.
    for (bool leased : {true, false}) {
      OneFileEnv env({.content = "A 1\r\n", .leased = leased, .before = before, .after = c.after});
      bool busy = false;
      try {
        TUpData data(&env, "/orders/up/4711_A.txt", c.settled);
        EXPECT_EQ(data.LineCount, 1) << c.what;
      } catch (const EFileBusy& e) {
        busy = true;
        // rfind from position 0 matches only at the start: the message must begin with the common
        // text for a file that cannot be opened, and the reason after it is left free.
        EXPECT_EQ(std::string(e.what()).rfind(CannotOpenMessage("/orders/up/4711_A.txt", ""), 0), 0u) << e.what();
      }
      EXPECT_EQ(busy, c.busy) << c.what << (leased ? ", leased" : "");
    }
  }
}

// The lengths are given because a string built from the literal alone would end at the NUL. The
// cases put it in the middle, alone, and as the last byte after a complete trailer.
TEST(UpDataTest, AFileWithANulByteAnywhereIsRefused) {
  for (const std::string& content :
       {std::string("ITEM 1\r\n\0ITEM 2\r\n", 17), std::string("\0", 1), std::string("TOTAL 1\r\n\0", 10)}) {
    OneFileEnv env({.content = content});
    try {
      TUpData data(&env, "/orders/up/4711_A.txt", kSettled);
      ADD_FAILURE() << "loaded " << ::testing::PrintToString(content);
    } catch (const EFileUnusable& e) {
      EXPECT_EQ(std::string(e.what()),
                "The order file \"" + PathText("/orders/up/4711_A.txt") + "\" contains a NUL byte.");
    }
  }
}

TEST(UpDataTest, KnowsTheContentItWasLoadedFromByteForByte) {
  const std::string content = "ITEM 1\r\nTOTAL 1\r\n";
  TUpData data = TUpData::FromContent(content);
  EXPECT_TRUE(data.IsContentOf(content));
  // The first and fourth texts are 17 bytes long like the original, so comparing lengths would not
  // tell them apart; the fourth differs only in its line breaks.
  for (const std::string& other : {std::string("ITEM 2\r\nTOTAL 1\r\n"), content + "X", content.substr(1),
                                   std::string("ITEM 1\nTOTAL 1\r\n\r"), std::string()}) {
    EXPECT_FALSE(data.IsContentOf(other)) << ::testing::PrintToString(other);
  }
}

TEST(UpDataTest, KnowsWhetherTheFileIsOnDiskAsLoaded) {
  const FileState loaded = kSettled;
  OneFileEnv synced_env({.content = "A 1\r\n"});
  TUpData synced(&synced_env, "/orders/up/4711_A.txt", kSettled);
  EXPECT_TRUE(synced.IsOnDiskAs(loaded));
  // The last time is one nanosecond later, and that already makes it another file state.
  EXPECT_FALSE(synced.IsOnDiskAs({5, 1000'000000000, 1000'000000001}));
  OneFileEnv failing_env({.content = "A 1\r\n", .sync_fails = true});
  TUpData unsynced(&failing_env, "/orders/up/4711_A.txt", kSettled);
  // A failed sync does not fail the load: the content is usable, but the file may not be claimed
  // to be on disk.
  EXPECT_EQ(unsynced.LineCount, 1);
  EXPECT_FALSE(unsynced.IsOnDiskAs(loaded));
  // Content that came from no file is not on disk, not even when compared with a default state.
  EXPECT_FALSE(TUpData::FromContent("A 1\r\n").IsOnDiskAs(FileState{}));
}

// Uses the real Env, so the error comes from an actual failed open. PathText is applied to the
// expected path because messages show paths in that form.
TEST(UpDataTest, MissingFileRaisesTheOpenErrorNamingThePath) {
  const std::string path = "/nonexistent-tolva-dir/4711_A.txt";
  try {
    TUpData data(Env::Default(), path, kSettled);
    FAIL() << "loaded a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(PathText(path)), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tolva
