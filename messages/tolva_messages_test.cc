#include "messages/tolva_messages.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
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
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". Resource temporarily unavailable");
  }
}

}  // namespace
}  // namespace tolva
