/*
 * Checks that files are written, named and moved so that a final name shows a whole file or
 * nothing new, even when a step fails halfway. The tests work on real temporary directories and
 * put a wrapper around the default environment, which injects a fault, scripts the random numbers,
 * or records calls and answers as a poorer file system would. They then compare the directory's
 * names and contents, and often the exact order of calls, since a sync or delete in the wrong
 * place leaves no trace in the final files. The move tests share a fixture with an upload and an
 * archive directory, and one of them ends the move at each step in turn.
 */
#include "platform/durable_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <filesystem>

#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

using testing::FileContents;
using testing::FileNames;
using testing::ReadTextFile;
using testing::TempDir;
using testing::WriteTextFile;

// The value is streamed into failure messages as a number: 1 is kAppend, 2 kSync, 3 kRename and 4
// kCreate.
enum class Fault { kNone, kAppend, kSync, kRename, kCreate };

// Fails one step of writing a file, as a full disk or a dying device would.
class FaultyEnv : public EnvWrapper {
 public:
  explicit FaultyEnv(Fault fault) : EnvWrapper(Env::Default()), fault_(fault) {}

  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path, FileAccess access) override {
    if (fault_ == Fault::kCreate) throw EFCreateError("Cannot create file \"" + path + "\". No space left on device");
    std::unique_ptr<WritableFile> file = EnvWrapper::CreateNewFile(path, access);
    // A null file means the name is taken, and the writer then tries another temporary name, so
    // null has to pass through unwrapped.
    return file ? std::make_unique<FaultyFile>(std::move(file), fault_) : nullptr;
  }
  void RenameFile(const std::string& from, const std::string& to) override {
    // WriteWholeFile names its file through this plain rename and WriteNewFile starts with the
    // no-replace one, so kRename has to fail both to serve the tests of both functions.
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
      // Thrown after the partial write, so a truncated temporary file really is on disk and the
      // test can see whether the cleanup removes it. Deletes are not faulted, so that cleanup can
      // succeed.
      if (fault_ == Fault::kAppend) throw EWriteError("Stream write error");
    }
    void Sync() override {
      // Raised before the real sync and with the file still open, so the cleanup has to cope with
      // a file on which Close was not called.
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

// The old content must survive because the final name is touched only by the last rename. Each
// fault gets its own directory, so a leftover of one round cannot hide in the next.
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

// The reader knows the final file, not the temporary one: the text and the
// facts both name it.
TEST(WriteWholeFileTest, AMissingDirectoryNamesTheFinalFile) {
  TempDir dir;
  std::string missing = dir.path() + "missing/";
  try {
    WriteWholeFile(Env::Default(), missing, "815.txt", "x");
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + PathText(missing + "815.txt") + "\". No such file or directory");
    // The create error first carries the temporary path; WriteTemporary swaps in the final one and
    // keeps the error number. Callers that read these fields instead of the text depend on that.
    EXPECT_EQ(e.failure().action, FileAction::kCreate);
    EXPECT_EQ(e.failure().path, missing + "815.txt");
    EXPECT_EQ(e.failure().error_number, ENOENT);
  }
}

// Plants a symbolic link at link. Windows lets only users with the right to
// make them do so (and Wine makes none), so there the test is skipped.
#ifdef _WIN32
#define PLANT_LINK(target, link) GTEST_SKIP() << "no symbolic links to plant here"
#else
// The arguments are parenthesised so that an expression such as dir.path() + "name" can be passed.
// ASSERT_EQ returns from the enclosing function on failure, so the macro fits only where that
// function returns void, as a test body does.
#define PLANT_LINK(target, link) ASSERT_EQ(::symlink((target).c_str(), (link).c_str()), 0)
#endif

// A rename replaces the directory entry itself, whereas opening the final name for writing would
// follow the link and overwrite the victim outside the directory.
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
  // Once the script runs out, real numbers take over, so a test need only list the values it cares
  // about.
  uint64_t UnpredictableNumber() override {
    if (numbers_.empty()) return EnvWrapper::UnpredictableNumber();
    uint64_t number = numbers_.front();
    numbers_.pop_front();
    return number;
  }

 private:
  std::deque<uint64_t> numbers_;
};

// The first two numbers, 0xab twice, give the planted name: exclusive creation reports it as taken
// and the writer goes on. 0xcd gives a free name, which becomes 815.txt. The planted link is still
// listed at the end because a temporary name that was found taken is not the writer's to remove.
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
  // The writer gives up after 16 tries, so 100 equal numbers are more than enough to keep it from
  // reaching a real random number and succeeding.
  ScriptedNumbersEnv env(std::deque<uint64_t>(100, 1));
  try {
    WriteWholeFile(&env, dir.path(), "815.txt", "x");
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    // The planted name was what stood in the way, but the message has to name the file that the
    // caller asked for.
    EXPECT_NE(std::string(e.what()).find(dir.path() + "815.txt"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadTextFile(dir.path() + ".tolva-0000000000000001.tmp"), "planted");
}

TEST(TemporaryFileTest, NamesAreUnpredictableAndNeverEndInTxt) {
  // The form is exact: 16 hex digits in either case between prefix and suffix. The rejected names
  // have 15 digits, a "g" as the last digit, no leading dot, or another ending. The sweep deletes
  // whatever this check accepts, so a looser check would remove files of others.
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
  // The umask belongs to the whole process, so it is put back before the first assertion that
  // could leave the test early. With 002 the usual 0666 becomes 0664: the group keeps its write
  // access and others lose theirs.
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
  // Each name misses the temporary form by one feature, except the last, which has the right form
  // but belongs to a directory.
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
  // A directory that cannot be listed is passed over in silence; the test fails here if the sweep
  // raises.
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
  // Counting all names also shows that no temporary file stayed behind: three writes, three files.
  EXPECT_EQ(FileNames(dir.path()).size(), 3u);
}

TEST(WriteNewFileTest, AFailedCopyLeavesNothingUnderAFinalName) {
  for (Fault fault : {Fault::kAppend, Fault::kSync, Fault::kRename}) {
    TempDir dir;
    FaultyEnv env(fault);
    // With kRename the content is already complete and synced when naming fails, so this round
    // shows that even a finished temporary file is removed.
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
    Record("rename " + Shown(to));
    // A set answer is returned without touching the disk; an unset one lets the real file system
    // decide. A scripted kUnsupported therefore leaves both names as they were, as a real refusal
    // would.
    return rename_answer ? *rename_answer : EnvWrapper::RenameFileNoReplace(from, to);
  }
  NewName LinkFile(const std::string& from, const std::string& to) override {
    Record("link " + Shown(to));
    return link_answer ? *link_answer : EnvWrapper::LinkFile(from, to);
  }
  void RenameFile(const std::string& from, const std::string& to) override {
    Record("plain rename " + Shown(to));
    EnvWrapper::RenameFile(from, to);
  }
  bool FileExists(const std::string& path) override {
    // This call appears in the record only when neither a no-replace rename nor a link works,
    // because only then does the code look for a free name before a plain rename.
    Record("exists " + Shown(path));
    return EnvWrapper::FileExists(path);
  }
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path, FileAccess access) override {
    Record("create " + Shown(path));
    std::unique_ptr<WritableFile> file = EnvWrapper::CreateNewFile(path, access);
    return file ? std::make_unique<SyncCounted>(std::move(file), this, Shown(path)) : nullptr;
  }
  void DeleteFile(const std::string& path) override {
    Record("delete " + Shown(path));
    // Compared with the bare file name, so the refusal hits the original while the cleanup may
    // still delete a copy under another name.
    if (ExtractFileName(path) == undeletable) throw EInOutError("Cannot delete file \"" + path + "\". Permission denied");
    EnvWrapper::DeleteFile(path);
  }
  void SyncDirectory(const std::string& dir) override {
    // The path ends in "/", which would leave an empty file name, so the slash is cut off first:
    // ".../archive/" is recorded as "sync archive/".
    Record("sync " + ExtractFileName(dir.substr(0, dir.size() - 1)) + "/");
    EnvWrapper::SyncDirectory(dir);
  }

  std::optional<NewName> rename_answer;
  std::optional<NewName> link_answer;
  std::string undeletable;  // a name DeleteFile refuses
  std::vector<std::string> calls;
  // Sees each recorded call before it is made, and each write to a new file
  // ("write <name>", not recorded) with half its bytes written; a test throws
  // from it to end the step there, as a crash would.
  std::function<void(const std::string& call)> step;

 private:
  static std::string Shown(const std::string& path) {
    std::string name = ExtractFileName(path);
    // Temporary names are random; one fixed word for them lets the tests compare whole call lists.
    return IsTemporaryName(name) ? "temporary" : name;
  }
  void Record(const std::string& call) {
    // Recorded before the step runs, so a call that the step ends by throwing is in the list
    // although it was never carried out.
    calls.push_back(call);
    if (step) step(call);
  }

  class SyncCounted : public WritableFile {
   public:
    SyncCounted(std::unique_ptr<WritableFile> file, FileSystemEnv* env, std::string shown)
        : file_(std::move(file)), env_(env), shown_(std::move(shown)) {}
    void Append(std::string_view data) override {
      // The five bytes of "order" go out as two and three. A step that throws in between leaves
      // "or" in the file, the partial copy that must not show under a final name.
      file_->Append(data.substr(0, data.size() / 2));
      if (env_->step) env_->step("write " + shown_);
      file_->Append(data.substr(data.size() / 2));
    }
    void Sync() override {
      env_->Record("sync new file");
      file_->Sync();
    }
    void Close() override { file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
    // Not owned: the environment has to outlive the files it hands out.
    FileSystemEnv* env_;
    std::string shown_;
  };
};

using Calls = std::vector<std::string>;
using Contents = std::map<std::string, std::string>;

TEST(RenameToFreeNameTest, WithoutANoReplaceRenameALinkAndTheRemovalOfTheOldNameDoIt) {
  TempDir dir;
  WriteTextFile(dir.path() + "4711_A.txt", "order");
  WriteTextFile(dir.path() + "4711_A_x.txt", "earlier");
  FileSystemEnv env;
  env.rename_answer = NewName::kUnsupported;
  EXPECT_EQ(RenameToFreeName(&env, dir.path() + "4711_A.txt", dir.path(), "4711_A_x.txt"), "4711_A_x_2.txt");
  // A taken name is answered by the link, not by the scripted rename, so both are tried again for
  // the second name. The old name is deleted only after the link exists; the other order could
  // lose the file.
  EXPECT_EQ(env.calls, (Calls{"rename 4711_A_x.txt", "link 4711_A_x.txt", "rename 4711_A_x_2.txt",
                              "link 4711_A_x_2.txt", "delete 4711_A.txt"}));
  EXPECT_EQ(FileContents(dir.path()), (Contents{{"4711_A_x.txt", "earlier"}, {"4711_A_x_2.txt", "order"}}));
}

TEST(RenameToFreeNameTest, WhereLinksAreRefusedASyncedTemporaryCopyGetsAFreeName) {
  TempDir dir;
  WriteTextFile(dir.path() + "4711_A.txt", "order");
  WriteTextFile(dir.path() + "4711_A_x.txt", "earlier");
  FileSystemEnv env;
  env.rename_answer = NewName::kUnsupported;
  env.link_answer = NewName::kUnsupported;
  EXPECT_EQ(RenameToFreeName(&env, dir.path() + "4711_A.txt", dir.path(), "4711_A_x.txt"), "4711_A_x_2.txt");
  const std::string sync_dir = "sync " + ExtractFileName(dir.path().substr(0, dir.path().size() - 1)) + "/";
  // The first rename and link are tries on the original; being unsupported rather than taken, they
  // end that search at once. The copy then searches again from the first name. After one more
  // refusal it stays with the plain rename, so for the second name only "exists" is asked. The
  // directory is synced before the original goes.
  EXPECT_EQ(env.calls, (Calls{"rename 4711_A_x.txt", "link 4711_A_x.txt", "create temporary", "sync new file",
                              "rename 4711_A_x.txt", "link 4711_A_x.txt", "exists 4711_A_x.txt",
                              "exists 4711_A_x_2.txt", "plain rename 4711_A_x_2.txt", sync_dir,
                              "delete 4711_A.txt"}));
  EXPECT_EQ(FileContents(dir.path()), (Contents{{"4711_A_x.txt", "earlier"}, {"4711_A_x_2.txt", "order"}}));
}

TEST(RenameToFreeNameTest, WithoutANoReplaceRenameOrLinksADirectoryOrLinkUnderTheNameKeepsIt) {
  TempDir dir;
  TempDir outside;
  WriteTextFile(dir.path() + "4711_A.txt", "order");
  WriteTextFile(outside.path() + "victim", "victim");
  std::filesystem::create_directory(dir.path() + "4711_A_x.txt");
  PLANT_LINK(outside.path() + "victim", dir.path() + "4711_A_x_2.txt");
  FileSystemEnv env;
  env.rename_answer = NewName::kUnsupported;
  env.link_answer = NewName::kUnsupported;
  // The plain rename would replace a link without complaint, so the look before it is what
  // protects these entries. The directory takes the first name and the link the second, which
  // leaves "_3".
  EXPECT_EQ(RenameToFreeName(&env, dir.path() + "4711_A.txt", dir.path(), "4711_A_x.txt"), "4711_A_x_3.txt");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "4711_A_x.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "4711_A_x_2.txt"));
  EXPECT_EQ(ReadTextFile(outside.path() + "victim"), "victim");
  EXPECT_EQ(ReadTextFile(dir.path() + "4711_A_x_3.txt"), "order");
}

TEST(RenameToFreeNameTest, AnOldNameThatCannotBeRemovedLeavesTheFileUnderItAlone) {
  // The empty answer uses real hard links, the other forces a copy. In both, the new name already
  // exists when the delete of the old one fails, and it must be taken back or the order would be
  // there twice.
  for (std::optional<NewName> link : {std::optional<NewName>(), std::optional<NewName>(NewName::kUnsupported)}) {
    TempDir dir;
    WriteTextFile(dir.path() + "4711_A.txt", "order");
    FileSystemEnv env;
    env.rename_answer = NewName::kUnsupported;
    env.link_answer = link;
    env.undeletable = "4711_A.txt";
    EXPECT_THROW(RenameToFreeName(&env, dir.path() + "4711_A.txt", dir.path(), "4711_A_x.txt"), EInOutError);
    EXPECT_EQ(FileContents(dir.path()), (Contents{{"4711_A.txt", "order"}}));
  }
}

// A held file whose lease another process breaks once it was asked this often.
class BreakingLease : public HeldFile {
 public:
  BreakingLease(std::unique_ptr<HeldFile> held, int intact_answers, bool* synced)
      : held_(std::move(held)), intact_answers_(intact_answers), synced_(synced) {}
  std::string ReadAll() override { return held_->ReadAll(); }
  // Counts down as it is asked: with 1 the first answer is true and the next false. The mover's
  // first question only finds out whether there is a lease at all, so 0 would mean a file never
  // leased, not a broken lease.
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
  MoveHeldTest() : upload_(root_.Make("upload")), archive_(root_.Make("archive")) { Reset(); }
  // upload/4711_A.txt to be moved, and archive/4711_A_x.txt taken.
  void Reset() {
    // Clears the archive and the recorded calls only. The scripted answers, the step and synced_
    // keep their values, so a test that loops has to set those itself.
    std::filesystem::remove_all(archive_);
    root_.Make("archive");
    WriteTextFile(upload_ + "4711_A.txt", "order");
    WriteTextFile(archive_ + "4711_A_x.txt", "earlier");
    env_.calls.clear();
  }
  // Moves upload/4711_A.txt to archive/4711_A_x.txt or the next free name,
  // holding it meanwhile as the client does, which lets readers in.
  MovedFile Move(int intact_lease_answers = 1000, bool on_disk = false) {
    BreakingLease held(Env::Default()->OpenHeld(upload_ + "4711_A.txt", ShareMode::kMove, Links::kRefuse),
                       intact_lease_answers, &synced_);
    // The content is passed in as the caller would have read it, and a copy is written from it
    // without reading the file again. It must match what Reset puts into the file.
    return MoveHeldToFreeName(&env_, held, "order", upload_ + "4711_A.txt", archive_, "4711_A_x.txt", on_disk);
  }
  Contents Upload() const { return FileContents(upload_); }
  Contents Archive() const { return FileContents(archive_); }
  // What the directories may show at any moment: the order in upload/ or
  // whole under one final name in archive/ (or both), and besides the earlier
  // file only temporaries, which the next run removes.
  void ExpectSound(const std::string& when) const {
    int copies = 0;
    for (const auto& [file, content] : Archive()) {
      // A partial temporary file is allowed at any moment; the content check is for final names
      // alone.
      if (IsTemporaryName(file)) continue;
      EXPECT_EQ(content, file == "4711_A_x.txt" ? "earlier" : "order") << when << ": " << file;
      copies += file == "4711_A_x.txt" ? 0 : 1;
    }
    EXPECT_LE(copies, 1) << when;
    // The order may be in both places for a moment, between the naming of the copy and the delete,
    // but never in neither: an empty upload directory requires exactly one archived copy.
    EXPECT_TRUE(Upload() == (Contents{{"4711_A.txt", "order"}}) || (Upload().empty() && copies == 1)) << when;
  }

  // Has to stay declared before the two paths: members are initialised in declaration order, and
  // the paths come from root_.Make.
  TempDir root_;
  std::string upload_, archive_;
  FileSystemEnv env_;
  bool synced_ = false;
};

const Contents kMoved = {{"4711_A_x.txt", "earlier"}, {"4711_A_x_2.txt", "order"}};
const Contents kNotMoved = {{"4711_A_x.txt", "earlier"}};

TEST_F(MoveHeldTest, WithinOneFileSystemTheSyncedFileIsRenamedAndBothDirectoriesSynced) {
  MovedFile moved = Move();
  EXPECT_EQ(moved.used_name, "4711_A_x_2.txt");
  EXPECT_EQ(moved.sync_failure, "");
  EXPECT_TRUE(synced_);
  // The first rename meets the earlier file and is answered as taken. The archive is synced before
  // the upload directory, so the new name is on disk before the removal of the old one is.
  EXPECT_EQ(env_.calls, (Calls{"rename 4711_A_x.txt", "rename 4711_A_x_2.txt", "sync archive/", "sync upload/"}));
  EXPECT_TRUE(Upload().empty());
  EXPECT_EQ(Archive(), kMoved);
  // A file already on disk is not synced again.
  synced_ = false;
  WriteTextFile(upload_ + "4711_A.txt", "order");
  // Without a Reset the archive still holds the first two names, so this move gets the third.
  EXPECT_EQ(Move(1000, true).used_name, "4711_A_x_3.txt");
  EXPECT_FALSE(synced_);
}

TEST_F(MoveHeldTest, ElsewhereOrWithoutANoReplaceRenameASyncedCopyIsNamedThenTheFileDeleted) {
  for (NewName answer : {NewName::kOtherFileSystem, NewName::kUnsupported}) {
    Reset();
    env_.rename_answer = answer;
    env_.link_answer = NewName::kUnsupported;
    MovedFile moved = Move();
    EXPECT_EQ(moved.used_name, "4711_A_x_2.txt");
    EXPECT_EQ(moved.sync_failure, "");
    // The copy's own rename from its temporary name meets the same file system.
    EXPECT_EQ(env_.calls, (Calls{"rename 4711_A_x.txt", "create temporary", "sync new file", "rename 4711_A_x.txt",
                                 "link 4711_A_x.txt", "exists 4711_A_x.txt", "exists 4711_A_x_2.txt",
                                 "plain rename 4711_A_x_2.txt", "sync archive/", "delete 4711_A.txt",
                                 "sync upload/"}))
        << static_cast<int>(answer);
    EXPECT_TRUE(Upload().empty());
    EXPECT_EQ(Archive(), kMoved);
  }
}

// Ends the move at each step in turn, as a crash or a failure there would.
// Whatever the moment, the directories are sound; after a failure the order
// is where it was and the archive as before, else the order is archived.
TEST_F(MoveHeldTest, AMoveEndedAtAnyStepNeverShowsAPartialCopyNorLosesTheOrder) {
  const std::optional<NewName> answers[] = {std::nullopt, NewName::kOtherFileSystem, NewName::kUnsupported};
  for (std::optional<NewName> answer : answers) {
    std::set<std::string> ended_at;
    // Has no fixed end: end_at grows until a move finishes without reaching that step. A rename
    // within one file system has four steps, so there the fifth round runs undisturbed and ends
    // the loop.
    for (int end_at = 1;; ++end_at) {
      Reset();
      env_.rename_answer = answer;
      env_.link_answer = NewName::kUnsupported;
      int steps = 0;
      std::string ended;
      env_.step = [&](const std::string& call) {
        // Only the one chosen step throws. The deletes that clean up afterwards also pass through
        // here and must work, or the test would show two failures at once.
        if (++steps != end_at) return;
        ended = call;
        ExpectSound("while at " + call);
        throw EInOutError("ended at " + call);
      };
      std::optional<MovedFile> moved;
      try {
        moved = Move();
      } catch (const EInOutError&) {
      }
      // The step refers to variables of this round, so it must not be called after they are gone.
      env_.step = nullptr;
      const std::string when = std::to_string(static_cast<int>(answer.value_or(NewName::kMade))) + " " + ended;
      ExpectSound("after " + when);
      if (moved) {
        EXPECT_EQ(moved->used_name, "4711_A_x_2.txt") << when;
        // A move that was ended and still returns can only have met a failed directory sync after
        // the file had left, and that must be told. Ended at any earlier step, the move raises.
        EXPECT_EQ(moved->sync_failure, ended.empty() ? "" : "ended at " + ended) << when;
        EXPECT_TRUE(Upload().empty()) << when;
        EXPECT_EQ(Archive(), kMoved) << when;
      } else {
        EXPECT_EQ(Upload(), (Contents{{"4711_A.txt", "order"}})) << when;
        EXPECT_EQ(Archive(), kNotMoved) << when;
      }
      if (ended.empty()) break;
      ended_at.insert(ended);
    }
    if (answer) {
      // Guards against a test that passes because the copy was never made: these steps occur only
      // on the copying path. "write temporary" is seen by the step alone and would be missing from
      // the call list.
      for (const char* step : {"write temporary", "plain rename 4711_A_x_2.txt", "delete 4711_A.txt"})
        EXPECT_TRUE(ended_at.contains(step)) << step;
    }
  }
}

// A sync that fails once the file has left its directory leaves it moved and
// is told; in a copy the archive is synced before the file goes, so there its
// failure keeps the file in place.
TEST_F(MoveHeldTest, AFailedDirectorySyncIsToldAsWhatItIs) {
  struct Case {
    std::optional<NewName> rename_answer;
    std::set<std::string> failing;
    bool moved;
    std::string sync_failure;
  };
  // When both syncs fail, the second is still tried and its text added after a blank. In the last
  // case the move raises, so its sync_failure is not looked at.
  const Case cases[] = {
      {std::nullopt, {"sync archive/"}, true, "no sync archive/"},
      {std::nullopt, {"sync upload/"}, true, "no sync upload/"},
      {std::nullopt, {"sync archive/", "sync upload/"}, true, "no sync archive/ no sync upload/"},
      {NewName::kOtherFileSystem, {"sync upload/"}, true, "no sync upload/"},
      {NewName::kOtherFileSystem, {"sync archive/"}, false, ""},
  };
  for (const Case& c : cases) {
    Reset();
    env_.rename_answer = c.rename_answer;
    env_.link_answer = NewName::kUnsupported;
    env_.step = [&](const std::string& call) {
      if (c.failing.contains(call)) throw EInOutError("no " + call);
    };
    const std::string when = std::to_string(static_cast<int>(c.rename_answer.value_or(NewName::kMade))) + " " +
                             *c.failing.begin();
    if (c.moved) {
      EXPECT_EQ(Move().sync_failure, c.sync_failure) << when;
      EXPECT_TRUE(Upload().empty()) << when;
    } else {
      // The original may go only when the copy's name is on disk, so this failure comes before the
      // delete and the copy is removed again.
      EXPECT_THROW(Move(), EInOutError) << when;
      EXPECT_EQ(Upload(), (Contents{{"4711_A.txt", "order"}})) << when;
    }
    EXPECT_EQ(Archive(), c.moved ? kMoved : kNotMoved) << when;
    env_.step = nullptr;
  }
}

// Move(1) gives one intact answer, used up by the first question, so the check before the rename
// already finds the lease broken.
TEST_F(MoveHeldTest, AFileOpenedByAnotherProcessMeanwhileStaysInPlace) {
  // Broken before the rename: nothing is moved.
  EXPECT_THROW(Move(1), EInOutError);
  EXPECT_EQ(Upload(), (Contents{{"4711_A.txt", "order"}}));
  EXPECT_EQ(Archive(), kNotMoved);
  // Broken while the copy was written: the copy goes again, the file stays.
  env_.rename_answer = NewName::kOtherFileSystem;
  try {
    // Two intact answers cover the first question and the check before the rename. The third
    // question comes just before the delete, when the copy is complete and named. Links are real
    // here, so the copy gets its name through one.
    Move(2);
    FAIL() << "moved";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "Another process opened the file \"" + PathText(upload_ + "4711_A.txt") +
                                         "\" while it was being moved; it stays in place.");
  }
  EXPECT_EQ(Upload(), (Contents{{"4711_A.txt", "order"}}));
  EXPECT_EQ(Archive(), kNotMoved);
}

}  // namespace
}  // namespace tolva
