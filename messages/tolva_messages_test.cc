#include "messages/tolva_messages.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

using testing::TempDir;
using testing::WriteTextFile;

TEST(TolvaMessagesTest, LooksUpTheCurrentLanguageWithoutFallingBack) {
  // Keys and sections match whatever their case: "succup" finds SuccUp and "en" finds [EN]. The
  // nameless section is reached only by setting an empty language.
  TTolvaMessages messages("[DE]\nSuccUp=hochgeladen\nOnlyDE=nur deutsch\n[EN]\nSuccUp=uploaded\n[]\nSuccUp=nameless\n");
  EXPECT_EQ(messages.Language(), "DE");
  EXPECT_EQ(messages.GetMessage("succup"), "hochgeladen");
  EXPECT_EQ(messages.GetMessage("SuccUp", "EN"), "uploaded");
  messages.SetLanguage("en");
  EXPECT_EQ(messages.GetMessage("SuccUp"), "uploaded");
  EXPECT_EQ(messages.GetMessage("OnlyDE"), kMessageNotFound);  // no fall-back to DE
  messages.SetLanguage("FR");
  EXPECT_EQ(messages.GetMessage("SuccUp"), kMessageNotFound);
  messages.SetLanguage("");
  EXPECT_EQ(messages.GetMessage("SuccUp"), "nameless");
}

TEST(TolvaMessagesTest, AMissingCatalogueAnswersNotFoundForEveryKey) {
  TempDir dir;
  TTolvaMessages messages(Env::Default(), dir.path());
  EXPECT_EQ(messages.GetMessage("SuccUp"), kMessageNotFound);
}

TEST(TolvaMessagesTest, ReadsTheCatalogueBesideTheExecutable) {
  TempDir dir;
  // The blanks around "=" and at the line's end are not part of the text.
  WriteTextFile(dir.path() + kCatalogueFileName, "[DE]\r\nSuccUp = wurde hochgeladen \r\n");
  TTolvaMessages messages(Env::Default(), dir.path());
  EXPECT_EQ(messages.GetMessage("SuccUp"), "wurde hochgeladen");
}

// Saved by an editor as UTF-8, with its byte-order mark: the first section
// is found, and on Windows the texts come out in the code page of the log.
TEST(TolvaMessagesTest, ACatalogueSavedAsUtf8WithAByteOrderMarkKeepsItsFirstSection) {
  TempDir dir;
  // Left in place, the mark would stand before "[DE]", so that line would not begin as a section
  // header.
  WriteTextFile(dir.path() + kCatalogueFileName, "\xEF\xBB\xBF[DE]\r\nSuccUp=wurde hochgeladen f\xC3\xBCr\r\n");
  TTolvaMessages messages(Env::Default(), dir.path());
#ifdef _WIN32
  EXPECT_EQ(messages.GetMessage("SuccUp"), "wurde hochgeladen f\xFCr");
#else
  EXPECT_EQ(messages.GetMessage("SuccUp"), "wurde hochgeladen f\xC3\xBCr");
#endif
}

TEST(TolvaMessagesTest, ACatalogueHeldOpenByAnotherProgramIsReadAndOneInNoTextEncodingRaises) {
  TempDir dir;
  std::string path = dir.path() + kCatalogueFileName;
  // An editor or an installer with the file open keeps nobody out.
  auto writer = Env::Default()->CreateFile(path);
  writer->Append("[DE]\nSuccUp=neu");
  EXPECT_EQ(TTolvaMessages(Env::Default(), dir.path()).GetMessage("SuccUp"), "neu");
  writer.reset();
  // Saved as UTF-16 without its byte-order mark: no text the client can take.
  WriteTextFile(path, std::string("[\0D\0E\0]\0", 8));
  try {
    TTolvaMessages messages(Env::Default(), dir.path());
    FAIL() << "no error raised";
  } catch (const EFileUnusable& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + PathText(path) +
                                         "\". It holds NUL bytes (the first is byte 2), as UTF-16 without a "
                                         "byte-order mark does; save it as UTF-8 or as UTF-16 with a byte-order mark.");
  }
}

}  // namespace
}  // namespace tolva
