/*
 * Feeds tables of rows to the four conversions and compares each result with the column for the
 * system the test runs on, chosen by kWindows. Content that can be decoded must also have no
 * problem reported, so the first test holds DecodeTextFile and TextFileProblem to the same view of
 * each row. Content that is refused has a table of messages instead.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_env.h"
#include "tests/text_files.h"

namespace tolva {
namespace {

using testing::kWindows;

// The rows hold the outcome on POSIX systems and on Windows (code page 1252
// in the tests).
struct Case {
  // Printed when the row fails, as the bytes themselves are hard to read in a test log.
  const char* what;
  std::string given;
  std::string posix;
  std::string windows;
};

TEST(DecodeTextFileTest, SkipsALeadingByteOrderMarkAndTakesNotepadsEncodings) {
  // Some literals are split after a hex escape because an escape takes every hex digit that
  // follows: in "\xBFdir" the d would belong to it, while the L of "\xBFLog" ends it. In the code
  // page row E4, 80 and DF are not valid UTF-8, so Windows converts them, 80 becoming the euro
  // sign E2 82 AC, and POSIX systems keep the bytes.
  const Case cases[] = {
      {"a byte-order mark at the start", "\xEF\xBB\xBFLogFileNameTolva=run.log\r\nlang=DE",
       "LogFileNameTolva=run.log\r\nlang=DE", "LogFileNameTolva=run.log\r\nlang=DE"},
      {"one further on is text", "lang=DE\n\xEF\xBB\xBFUsername=x", "lang=DE\n\xEF\xBB\xBFUsername=x",
       "lang=DE\n\xEF\xBB\xBFUsername=x"},
      {"UTF-8", "FileUploadDir=C:\\Auftr\xC3\xA4ge\\\xCE\xA9", "FileUploadDir=C:\\Auftr\xC3\xA4ge\\\xCE\xA9",
       "FileUploadDir=C:\\Auftr\xC3\xA4ge\\\xCE\xA9"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" "dir=Auftr\xC3\xA4ge", "dir=Auftr\xC3\xA4ge",
       "dir=Auftr\xC3\xA4ge"},
      {"the ANSI code page", "FileUploadDir=C:\\Auftr\xE4ge\r\nPassword=\x80\xDF",
       "FileUploadDir=C:\\Auftr\xE4ge\r\nPassword=\x80\xDF",
       "FileUploadDir=C:\\Auftr\xC3\xA4ge\r\nPassword=\xE2\x82\xAC\xC3\x9F"},
      {"a byte-order mark before the code page", "\xEF\xBB\xBF" "dir=Auftr\xE4ge", "dir=Auftr\xE4ge",
       "dir=Auftr\xC3\xA4ge"},
      {"nothing but the mark", "\xEF\xBB\xBF", "", ""},
      // Names are held as UTF-8 on both systems once the file was UTF-16.
      {"UTF-16 LE", testing::Utf16File(u"dir=Auftr\u00E4ge\r\n\u20AC", testing::kLittleEndian),
       "dir=Auftr\xC3\xA4ge\r\n\xE2\x82\xAC", "dir=Auftr\xC3\xA4ge\r\n\xE2\x82\xAC"},
      {"UTF-16 BE", testing::Utf16File(u"dir=Auftr\u00E4ge", testing::kBigEndian), "dir=Auftr\xC3\xA4ge",
       "dir=Auftr\xC3\xA4ge"},
      {"a surrogate pair", testing::Utf16File(u"x=\U0001F600", testing::kLittleEndian), "x=\xF0\x9F\x98\x80",
       "x=\xF0\x9F\x98\x80"},
      {"only the UTF-16 mark", "\xFF\xFE", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeTextFile(c.given), kWindows ? c.windows : c.posix) << c.what;
    EXPECT_EQ(TextFileProblem(c.given), "") << c.what;
  }
}

// What no editor's encoding holds is named, so that the message says how to
// save the file instead.
TEST(TextFileProblemTest, NamesTheEncodingOfContentItCannotTake) {
  constexpr std::string_view kSaveAs = "; save it as UTF-8 or as UTF-16 with a byte-order mark.";
  // The rows hold only the start of each message. Lengths are passed to the strings with NULs,
  // which would otherwise end there. After the lone D800 the y is still read as a character, so
  // one unit is broken, not two; the extra byte 31 after three whole units also counts as one.
  const struct {
    const char* what;
    std::string given;
    std::string problem;
  } cases[] = {
      {"UTF-16 LE without its mark", testing::Utf16File(u"lang=EN", testing::kLittleEndian, false),
       "It holds NUL bytes (the first is byte 2), as UTF-16 without a byte-order mark does"},
      {"a lone surrogate", testing::Utf16File(u"x=\xD800y", testing::kLittleEndian),
       "It starts with the byte-order mark of UTF-16 LE but is no valid UTF-16 LE (1 unit(s) that are no character)"},
      {"an odd byte at the end", testing::Utf16File(u"x=1", testing::kBigEndian) + "\x31",
       "It starts with the byte-order mark of UTF-16 BE but is no valid UTF-16 BE (1 unit(s) that are no character)"},
      {"a NUL character in UTF-16", testing::Utf16File(std::u16string(u"x=\0", 3), testing::kBigEndian),
       "It is in UTF-16 BE but holds a NUL character"},
      {"UTF-32 BE", std::string("\0\0\xFE\xFF\0\0\0x", 8), "It is in UTF-32"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextFileProblem(c.given), c.problem + std::string(kSaveAs)) << c.what;
}

TEST(TextEncodingTest, NamesBecomeTextsInTheCodePageWithBackslashesOnWindows) {
  // One "?" stands for a character, not for a byte: CE A9 becomes a single one. C3 B3 is in the
  // code page and becomes F3. The last row sets NarrowText apart from PathText, which turns
  // slashes on Windows.
  const Case narrowed[] = {
      {"ASCII", "4711_A.txt", "4711_A.txt", "4711_A.txt"},
      {"a letter of the code page", "M\xC3\xBCller_A.txt", "M\xC3\xBCller_A.txt", "M\xFCller_A.txt"},
      {"letters it lacks", "\xCE\xA9mega \xC5\x81\xC3\xB3" "d\xC5\xBA_A.txt",
       "\xCE\xA9mega \xC5\x81\xC3\xB3" "d\xC5\xBA_A.txt", "?mega ?\xF3" "d?_A.txt"},
      {"slashes stay in a text", "a/b", "a/b", "a/b"},
  };
  for (const Case& c : narrowed) EXPECT_EQ(NarrowText(c.given), kWindows ? c.windows : c.posix) << c.what;
  // On Windows every slash is turned, the leading pair of a share and a trailing one included; on
  // POSIX systems the backslashes given stay too.
  const Case paths[] = {
      {"mixed separators", "C:\\Orders\\upload/4712_A.txt", "C:\\Orders\\upload/4712_A.txt",
       "C:\\Orders\\upload\\4712_A.txt"},
      {"a name the code page lacks", "C:/Orders/\xCE\xA9mega_A.txt", "C:/Orders/\xCE\xA9mega_A.txt",
       "C:\\Orders\\?mega_A.txt"},
      {"a share", "//server/share/", "//server/share/", "\\\\server\\share\\"},
  };
  for (const Case& c : paths) EXPECT_EQ(PathText(c.given), kWindows ? c.windows : c.posix) << c.what;
}

}  // namespace
}  // namespace tolva
