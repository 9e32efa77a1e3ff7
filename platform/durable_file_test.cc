#include "platform/durable_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <vector>
#include <filesystem>

#include "platform/errors.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

using testing::FileContents;
using testing::FileNames;
using testing::ReadTextFile;
using testing::TempDir;
using testing::WriteTextFile;

enum class Fault { kNone, kAppend, kSync, kRename, kCreate };

// Fails one step of writing a file, as a full disk or a dying device would.
class FaultyEnv : public EnvWrapper {
 public:
  explicit FaultyEnv(Fault fault) : EnvWrapper(Env::Default()), fault_(fault) {}

  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path) override {
    if (fault_ == Fault::kCreate) throw EFCreateError("Cannot create file \"" + path + "\". No space left on device");
    std::unique_ptr<WritableFile> file = EnvWrapper::CreateNewFile(path);
    return file ? std::make_unique<FaultyFile>(std::move(file), fault_) : nullptr;
  }
  void RenameFile(const std::string& from, const std::string& to) override {
    if (fault_ == Fault::kRename) throw EInOutError("rename failed");
    EnvWrapper::RenameFile(from, to);
  }
  NewName RenameFileNoReplace(const std::string& from, const std::string& to) override {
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

// Plants a symbolic link at link. Windows lets only users with the right to
// make them do so (and Wine makes none), so there the test is skipped.
#ifdef _WIN32
#define PLANT_LINK(target, link) GTEST_SKIP() << "no symbolic links to plant here"
#else
#define PLANT_LINK(target, link) ASSERT_EQ(::symlink((target).c_str(), (link).c_str()), 0)
#endif

TEST(WriteWholeFileTest, ALinkPlantedAtTheFinalNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  TempDir outside;
  WriteTextFile(outside.path() + "victim", "victim");
  std::string final_name = dir.path() + "815.txt";
  PLANT_LINK(outside.path() + "victim", final_name);
  WriteWholeFile(Env::Default(), dir.path(), "815.txt", "confirmation");
  EXPECT_EQ(ReadTextFile(outside.path() + "victim"), "victim");
  EXPECT_FALSE(std::filesystem::is_symlink(final_name));
  EXPECT_EQ(ReadTextFile(final_name), "confirmation");
}

// Hands out the given numbers for temporary names, then the system's.
class ScriptedNumbersEnv : public EnvWrapper {
 public:
  explicit ScriptedNumbersEnv(std::deque<uint64_t> numbers)
      : EnvWrapper(Env::Default()), numbers_(std::move(numbers)) {}
  uint64_t UnpredictableNumber() override {
    if (numbers_.empty()) return EnvWrapper::UnpredictableNumber();
    uint64_t number = numbers_.front();
    numbers_.pop_front();
    return number;
  }

 private:
  std::deque<uint64_t> numbers_;
};

TEST(TemporaryFileTest, ANameTakenByAPlantedLinkIsPassedByAndNothingIsWrittenThroughIt) {
  TempDir dir;
  TempDir outside;
  WriteTextFile(outside.path() + "victim", "victim");
  const std::string guessed = ".tolva-00000000000000ab.tmp";
  ASSERT_TRUE(IsTemporaryName(guessed));
  PLANT_LINK(outside.path() + "victim", dir.path() + guessed);
  ScriptedNumbersEnv env({0xab, 0xab, 0xcd});
  WriteWholeFile(&env, dir.path(), "815.txt", "confirmation");
  EXPECT_EQ(ReadTextFile(outside.path() + "victim"), "victim");
  EXPECT_EQ(ReadTextFile(dir.path() + "815.txt"), "confirmation");
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{guessed, "815.txt"}));
}

TEST(TemporaryFileTest, EveryNameTakenFailsNamingTheFinalFile) {
  TempDir dir;
  WriteTextFile(dir.path() + ".tolva-0000000000000001.tmp", "planted");
  ScriptedNumbersEnv env(std::deque<uint64_t>(100, 1));
  try {
    WriteWholeFile(&env, dir.path(), "815.txt", "x");
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.path() + "815.txt"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadTextFile(dir.path() + ".tolva-0000000000000001.tmp"), "planted");
}

TEST(TemporaryFileTest, NamesAreUnpredictableAndNeverEndInTxt) {
  const std::pair<const char*, bool> names[] = {
      {".tolva-0123456789abcdef.tmp", true},  {".tolva-0123456789ABCDEF.tmp", true},
      {".tolva-0123456789abcde.tmp", false},  {".tolva-0123456789abcdeg.tmp", false},
      {"tolva-0123456789abcdef.tmp", false},  {".tolva-0123456789abcdef.txt", false},
      {".1001.txt.part", false},              {".tolva-0123456789abcdef.tmp.txt", false},
  };
  for (const auto& [name, ours] : names) EXPECT_EQ(IsTemporaryName(name), ours) << name;
}

TEST(TemporaryFileTest, TheFileGetsTheUsualPermissionsLessTheUmask) {
  TempDir dir;
  mode_t previous = ::umask(002);
  WriteWholeFile(Env::Default(), dir.path(), "815.txt", "x");
  WriteNewFile(Env::Default(), dir.path(), "4711_A.txt", "x");
  ::umask(previous);
  for (const char* name : {"815.txt", "4711_A.txt"}) {
    struct stat st;
    ASSERT_EQ(::stat((dir.path() + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u) << name;
  }
}

TEST(TemporaryFileTest, OnlyTheClientsOwnStaleTemporariesAreRemoved) {
  TempDir dir;
  const std::set<std::string> kept = {"815.txt", ".1001.txt.part", "notes.tmp", ".tolva-0123.tmp",
                                      ".tolva-0123456789abcdef.tmp.txt", ".tolva-fedcba9876543210.tmp"};
  for (const std::string& name : kept) {
    if (name != ".tolva-fedcba9876543210.tmp") WriteTextFile(dir.path() + name, "x");
  }
  dir.Make(".tolva-fedcba9876543210.tmp");  // a directory is never ours
  WriteTextFile(dir.path() + ".tolva-0123456789abcdef.tmp", "half a confirma");
  WriteTextFile(dir.path() + ".tolva-00000000000000ff.tmp", "half an archive");
  RemoveStaleTemporaries(Env::Default(), dir.path());
  EXPECT_EQ(FileNames(dir.path()), kept);
  RemoveStaleTemporaries(Env::Default(), dir.path() + "missing/");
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


// Records the calls that change names or reach the disk, and answers the
// no-replace rename and the link as a file system without them would.
class FileSystemEnv : public EnvWrapper {
 public:
  FileSystemEnv() : EnvWrapper(Env::Default()) {}

  NewName RenameFileNoReplace(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + ExtractFileName(to));
    return rename_answer ? *rename_answer : EnvWrapper::RenameFileNoReplace(from, to);
  }
  NewName LinkFile(const std::string& from, const std::string& to) override {
    calls.push_back("link " + ExtractFileName(to));
    return link_answer ? *link_answer : EnvWrapper::LinkFile(from, to);
  }
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path) override {
    calls.push_back(IsTemporaryName(ExtractFileName(path)) ? "create temporary" : "create " + ExtractFileName(path));
    std::unique_ptr<WritableFile> file = EnvWrapper::CreateNewFile(path);
    return file ? std::make_unique<SyncCounted>(std::move(file), this) : nullptr;
  }
  void DeleteFile(const std::string& path) override {
    calls.push_back(IsTemporaryName(ExtractFileName(path)) ? "delete temporary" : "delete " + ExtractFileName(path));
    if (ExtractFileName(path) == undeletable) throw EInOutError("Cannot delete file \"" + path + "\". Permission denied");
    EnvWrapper::DeleteFile(path);
  }
  void SyncDirectory(const std::string& dir) override {
    calls.push_back("sync " + ExtractFileName(dir.substr(0, dir.size() - 1)) + "/");
    EnvWrapper::SyncDirectory(dir);
  }

  std::optional<NewName> rename_answer;
  std::optional<NewName> link_answer;
  std::string undeletable;  // a name DeleteFile refuses
  std::vector<std::string> calls;

 private:
  class SyncCounted : public WritableFile {
   public:
    SyncCounted(std::unique_ptr<WritableFile> file, FileSystemEnv* env) : file_(std::move(file)), env_(env) {}
    void Append(std::string_view data) override { file_->Append(data); }
    void Sync() override {
      env_->calls.push_back("sync new file");
      file_->Sync();
    }
    void Close() override { file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
    FileSystemEnv* env_;
  };
};

using Calls = std::vector<std::string>;

TEST(RenameToFreeNameTest, WithoutANoReplaceRenameALinkAndTheRemovalOfTheOldNameDoIt) {
  TempDir dir;
  WriteTextFile(dir.path() + "4711_A.txt", "order");
  WriteTextFile(dir.path() + "4711_A_x.txt", "earlier");
  FileSystemEnv env;
  env.rename_answer = NewName::kUnsupported;
  EXPECT_EQ(RenameToFreeName(&env, dir.path() + "4711_A.txt", dir.path(), "4711_A_x.txt"), "4711_A_x_2.txt");
  EXPECT_EQ(env.calls, (Calls{"rename 4711_A_x.txt", "link 4711_A_x.txt", "rename 4711_A_x_2.txt",
                              "link 4711_A_x_2.txt", "delete 4711_A.txt"}));
  EXPECT_EQ(FileContents(dir.path()),
            (std::map<std::string, std::string>{{"4711_A_x.txt", "earlier"}, {"4711_A_x_2.txt", "order"}}));
}

TEST(RenameToFreeNameTest, WhereLinksAreRefusedASyncedExclusiveCopyDoesIt) {
  TempDir dir;
  WriteTextFile(dir.path() + "4711_A.txt", "order");
  WriteTextFile(dir.path() + "4711_A_x.txt", "earlier");
  FileSystemEnv env;
  env.rename_answer = NewName::kUnsupported;
  env.link_answer = NewName::kUnsupported;
  EXPECT_EQ(RenameToFreeName(&env, dir.path() + "4711_A.txt", dir.path(), "4711_A_x.txt"), "4711_A_x_2.txt");
  EXPECT_EQ(env.calls, (Calls{"rename 4711_A_x.txt", "link 4711_A_x.txt", "create 4711_A_x.txt",
                              "rename 4711_A_x_2.txt", "link 4711_A_x_2.txt", "create 4711_A_x_2.txt",
                              "sync new file", "delete 4711_A.txt"}));
  EXPECT_EQ(FileContents(dir.path()),
            (std::map<std::string, std::string>{{"4711_A_x.txt", "earlier"}, {"4711_A_x_2.txt", "order"}}));
}

TEST(RenameToFreeNameTest, AnOldNameThatCannotBeRemovedLeavesTheFileUnderItAlone) {
  for (std::optional<NewName> link : {std::optional<NewName>(), std::optional<NewName>(NewName::kUnsupported)}) {
    TempDir dir;
    WriteTextFile(dir.path() + "4711_A.txt", "order");
    FileSystemEnv env;
    env.rename_answer = NewName::kUnsupported;
    env.link_answer = link;
    env.undeletable = "4711_A.txt";
    EXPECT_THROW(RenameToFreeName(&env, dir.path() + "4711_A.txt", dir.path(), "4711_A_x.txt"), EInOutError);
    EXPECT_EQ(FileContents(dir.path()), (std::map<std::string, std::string>{{"4711_A.txt", "order"}}));
  }
}

// A held file whose lease another process breaks once it was asked this often.
class BreakingLease : public HeldFile {
 public:
  BreakingLease(std::unique_ptr<HeldFile> held, int intact_answers, bool* synced)
      : held_(std::move(held)), intact_answers_(intact_answers), synced_(synced) {}
  std::string ReadAll() override { return held_->ReadAll(); }
  bool Leased() override { return intact_answers_-- > 0; }
  FileState State() override { return held_->State(); }
  void Sync() override {
    *synced_ = true;
    held_->Sync();
  }

 private:
  std::unique_ptr<HeldFile> held_;
  int intact_answers_;
  bool* synced_;
};

class MoveHeldTest : public ::testing::Test {
 protected:
  MoveHeldTest() : upload_(root_.Make("upload")), archive_(root_.Make("archive")) {
    WriteTextFile(upload_ + "4711_A.txt", "order");
    WriteTextFile(archive_ + "4711_A_x.txt", "earlier");
  }
  // Moves upload/4711_A.txt to archive/4711_A_x.txt or the next free name,
  // holding it meanwhile.
  std::string Move(int intact_lease_answers = 1000, bool on_disk = false) {
    BreakingLease held(Env::Default()->OpenHeld(upload_ + "4711_A.txt", ShareMode::kExclusive, Links::kRefuse),
                       intact_lease_answers, &synced_);
    return MoveHeldToFreeName(&env_, held, "order", upload_ + "4711_A.txt", archive_, "4711_A_x.txt", on_disk);
  }
  std::map<std::string, std::string> Upload() const { return FileContents(upload_); }
  std::map<std::string, std::string> Archive() const { return FileContents(archive_); }

  TempDir root_;
  std::string upload_, archive_;
  FileSystemEnv env_;
  bool synced_ = false;
};

TEST_F(MoveHeldTest, WithinOneFileSystemTheSyncedFileIsRenamedAndBothDirectoriesSynced) {
  EXPECT_EQ(Move(), "4711_A_x_2.txt");
  EXPECT_TRUE(synced_);
  EXPECT_EQ(env_.calls, (Calls{"rename 4711_A_x.txt", "rename 4711_A_x_2.txt", "sync archive/", "sync upload/"}));
  EXPECT_TRUE(Upload().empty());
  EXPECT_EQ(Archive(), (std::map<std::string, std::string>{{"4711_A_x.txt", "earlier"}, {"4711_A_x_2.txt", "order"}}));
  // A file already on disk is not synced again.
  synced_ = false;
  WriteTextFile(upload_ + "4711_A.txt", "order");
  EXPECT_EQ(Move(1000, true), "4711_A_x_3.txt");
  EXPECT_FALSE(synced_);
}

TEST_F(MoveHeldTest, ElsewhereOrWithoutANoReplaceRenameASyncedCopyIsWrittenThenTheFileDeleted) {
  for (NewName answer : {NewName::kOtherFileSystem, NewName::kUnsupported}) {
    env_.calls.clear();
    std::filesystem::remove(archive_ + "4711_A_x_2.txt");
    WriteTextFile(upload_ + "4711_A.txt", "order");
    env_.rename_answer = answer;
    env_.link_answer = NewName::kUnsupported;
    EXPECT_EQ(Move(), "4711_A_x_2.txt");
    // The copy's own rename from its temporary name meets the same file system.
    EXPECT_EQ(env_.calls, (Calls{"rename 4711_A_x.txt", "create temporary", "sync new file",
                                 "rename 4711_A_x.txt", "link 4711_A_x.txt", "create 4711_A_x.txt",
                                 "rename 4711_A_x_2.txt", "link 4711_A_x_2.txt", "create 4711_A_x_2.txt",
                                 "sync new file", "delete temporary", "sync archive/", "delete 4711_A.txt",
                                 "sync upload/"}))
        << static_cast<int>(answer);
    EXPECT_TRUE(Upload().empty());
    EXPECT_EQ(Archive(), (std::map<std::string, std::string>{{"4711_A_x.txt", "earlier"}, {"4711_A_x_2.txt", "order"}}));
  }
}

TEST_F(MoveHeldTest, AFileOpenedByAnotherProcessMeanwhileStaysInPlace) {
  // Broken before the rename: nothing is moved.
  EXPECT_THROW(Move(1), EInOutError);
  EXPECT_EQ(Upload(), (std::map<std::string, std::string>{{"4711_A.txt", "order"}}));
  EXPECT_EQ(Archive(), (std::map<std::string, std::string>{{"4711_A_x.txt", "earlier"}}));
  // Broken while the copy was written: the copy stays, the file too.
  env_.rename_answer = NewName::kOtherFileSystem;
  try {
    Move(2);
    FAIL() << "moved";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "Another process opened the file \"" + upload_ +
                                         "4711_A.txt\" while it was being moved; it stays in place.");
  }
  EXPECT_EQ(Upload(), (std::map<std::string, std::string>{{"4711_A.txt", "order"}}));
  EXPECT_EQ(Archive().size(), 2u);
}

TEST_F(MoveHeldTest, ACopyWhoseOriginalCannotBeDeletedIsAFailedMove) {
  env_.rename_answer = NewName::kOtherFileSystem;
  env_.undeletable = "4711_A.txt";
  EXPECT_THROW(Move(), EInOutError);
  EXPECT_EQ(Upload(), (std::map<std::string, std::string>{{"4711_A.txt", "order"}}));
}

}  // namespace
}  // namespace tolva
