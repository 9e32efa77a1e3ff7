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
  WriteTextFile(dir.path() + kCatalogueFileName, "[DE]\r\nSuccUp = wurde hochgeladen \r\n");
  TTolvaMessages messages(Env::Default(), dir.path());
  EXPECT_EQ(messages.GetMessage("SuccUp"), "wurde hochgeladen");
}

// Saved by an editor as UTF-8, with its byte-order mark: the first section
// is found, and on Windows the texts come out in the code page of the log.
TEST(TolvaMessagesTest, ACatalogueSavedAsUtf8WithAByteOrderMarkKeepsItsFirstSection) {
  TempDir dir;
  WriteTextFile(dir.path() + kCatalogueFileName, "\xEF\xBB\xBF[DE]\r\nSuccUp=wurde hochgeladen f\xC3\xBCr\r\n");
  TTolvaMessages messages(Env::Default(), dir.path());
#ifdef _WIN32
  EXPECT_EQ(messages.GetMessage("SuccUp"), "wurde hochgeladen f\xFCr");
#else
  EXPECT_EQ(messages.GetMessage("SuccUp"), "wurde hochgeladen f\xC3\xBCr");
#endif
}

TEST(TolvaMessagesTest, ACatalogueThatCannotBeReadRaisesTheOpenError) {
  TempDir dir;
  std::string path = dir.path() + kCatalogueFileName;
  // Being written by another program: not read half-done.
  auto writer = Env::Default()->CreateFile(path);
  writer->Append("[DE]\nSuccUp=half");
  try {
    TTolvaMessages messages(Env::Default(), dir.path());
    FAIL() << "no error raised";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + PathText(path) + "\". " + SystemErrorText(EAGAIN));
  }
}

}  // namespace
}  // namespace tolva
