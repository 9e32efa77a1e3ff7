#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

using testing::FileNames;
using testing::ReadTextFile;
using testing::TempDir;
using testing::WriteTextFile;

enum class Fault { kNone, kAppend, kSync, kRename, kCreate };

// Fails one step of writing a file, as a full disk or a dying device would.
class FaultyEnv : public EnvWrapper {
 public:
  explicit FaultyEnv(Fault fault) : EnvWrapper(Env::Default()), fault_(fault) {}

  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override {
    if (fault_ == Fault::kCreate) throw EFCreateError("Cannot create file \"" + path + "\". No space left on device");
    return std::make_unique<FaultyFile>(EnvWrapper::CreateFile(path), fault_);
  }
  void RenameFile(const std::string& from, const std::string& to) override {
    if (fault_ == Fault::kRename) throw EInOutError("rename failed");
    EnvWrapper::RenameFile(from, to);
  }
  bool RenameFileNoReplace(const std::string& from, const std::string& to) override {
    if (fault_ == Fault::kRename) throw EInOutError("rename failed");
    return EnvWrapper::RenameFileNoReplace(from, to);
  }

 private:
  class FaultyFile : public WritableFile {
   public:
    FaultyFile(std::unique_ptr<WritableFile> file, Fault fault) : file_(std::move(file)), fault_(fault) {}
    void Append(std::string_view data) override {
      // Half the bytes reach the file before the device gives up.
      file_->Append(data.substr(0, fault_ == Fault::kAppend ? data.size() / 2 : data.size()));
      if (fault_ == Fault::kAppend) throw EWriteError("Stream write error");
    }
    void Sync() override {
      if (fault_ == Fault::kSync) throw EWriteError("Stream write error: Input/output error");
      file_->Sync();
    }
    void Close() override { file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
    Fault fault_;
  };

  Fault fault_;
};

TEST(WriteWholeFileTest, ReplacesAnExistingFileAndLeavesNoTemporary) {
  TempDir dir;
  WriteTextFile(dir.path() + "815.txt", "old");
  WriteWholeFile(Env::Default(), dir.path(), "815.txt", "new\r\n");
  EXPECT_EQ(ReadTextFile(dir.path() + "815.txt"), "new\r\n");
  EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"815.txt"});
}

TEST(WriteWholeFileTest, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary) {
  for (Fault fault : {Fault::kAppend, Fault::kSync, Fault::kRename, Fault::kCreate}) {
    TempDir dir;
    WriteTextFile(dir.path() + "815.txt", "old");
    FaultyEnv env(fault);
    EXPECT_THROW(WriteWholeFile(&env, dir.path(), "815.txt", "new content"), std::exception)
        << static_cast<int>(fault);
    EXPECT_EQ(ReadTextFile(dir.path() + "815.txt"), "old") << static_cast<int>(fault);
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"815.txt"}) << static_cast<int>(fault);
  }
}

TEST(WriteWholeFileTest, AMissingDirectoryNamesTheFinalFile) {
  TempDir dir;
  std::string missing = dir.path() + "missing/";
  try {
    WriteWholeFile(Env::Default(), missing, "815.txt", "x");
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + missing + "815.txt\". No such file or directory");
  }
}

TEST(WriteNewFileTest, NeverReplacesAndNumbersTakenNames) {
  TempDir dir;
  EXPECT_EQ(WriteNewFile(Env::Default(), dir.path(), "4711_A_2008-03-15_14-05-09.txt", "first"),
            "4711_A_2008-03-15_14-05-09.txt");
  EXPECT_EQ(WriteNewFile(Env::Default(), dir.path(), "4711_A_2008-03-15_14-05-09.txt", "second"),
            "4711_A_2008-03-15_14-05-09_2.txt");
  EXPECT_EQ(WriteNewFile(Env::Default(), dir.path(), "4711_A_2008-03-15_14-05-09.txt", "third"),
            "4711_A_2008-03-15_14-05-09_3.txt");
  EXPECT_EQ(ReadTextFile(dir.path() + "4711_A_2008-03-15_14-05-09.txt"), "first");
  EXPECT_EQ(ReadTextFile(dir.path() + "4711_A_2008-03-15_14-05-09_2.txt"), "second");
  EXPECT_EQ(FileNames(dir.path()).size(), 3u);
}

TEST(WriteNewFileTest, AFailedCopyLeavesNothingUnderAFinalName) {
  for (Fault fault : {Fault::kAppend, Fault::kSync, Fault::kRename}) {
    TempDir dir;
    FaultyEnv env(fault);
    EXPECT_THROW(WriteNewFile(&env, dir.path(), "4711_A.txt", "order"), std::exception);
    EXPECT_TRUE(FileNames(dir.path()).empty()) << static_cast<int>(fault);
  }
}

}  // namespace
}  // namespace tolva
