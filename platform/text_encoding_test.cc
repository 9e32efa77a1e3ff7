/*
 * Checks both directions of the conversion between held names and 8-bit texts, and the separators
 * in displayed paths. One table row serves both platforms: it holds an input and two outcomes, and
 * kWindows picks the one to compare.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_env.h"

namespace tolva {
namespace {

using testing::kWindows;

// The rows hold the outcome on POSIX systems and on Windows (code page 1252
// in the tests).
struct Case {
  const char* what;
  // Inputs are written as byte escapes, so the result doesn't depend on how the compiler reads the
  // source file.
  std::string given;
  std::string posix;
  std::string windows;
};

TEST(DecodeTextFileTest, SkipsALeadingByteOrderMarkAndTakesNotepadsEncodings) {
  // Some literals are split because a hex escape takes in every hex digit after it: the d of "dir"
  // would otherwise join \xBF. In the code page rows \xE4 is followed by g, so the content is no
  // valid UTF-8 and is converted as a whole, even after a mark.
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
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeTextFile(c.given), kWindows ? c.windows : c.posix) << c.what;
}

TEST(TextEncodingTest, NamesBecomeTextsInTheCodePageWithBackslashesOnWindows) {
  // A character that code page 1252 lacks becomes one question mark, however many bytes it had:
  // \xCE\xA9 turns into a single "?".
  const Case narrowed[] = {
      {"ASCII", "4711_A.txt", "4711_A.txt", "4711_A.txt"},
      {"a letter of the code page", "M\xC3\xBCller_A.txt", "M\xC3\xBCller_A.txt", "M\xFCller_A.txt"},
      {"letters it lacks", "\xCE\xA9mega \xC5\x81\xC3\xB3" "d\xC5\xBA_A.txt",
       "\xCE\xA9mega \xC5\x81\xC3\xB3" "d\xC5\xBA_A.txt", "?mega ?\xF3" "d?_A.txt"},
      {"slashes stay in a text", "a/b", "a/b", "a/b"},
  };
  for (const Case& c : narrowed) EXPECT_EQ(NarrowText(c.given), kWindows ? c.windows : c.posix) << c.what;
  // Unlike NarrowText, PathText also turns slashes around on Windows, including the leading pair
  // of a share.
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
