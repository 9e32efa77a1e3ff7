/*
 * Runs the log against real files in temporary directories and compares file contents, file names
 * and error texts with literal expectations. The fixture joins a test environment, whose clock and
 * file failures a test can set, with a small catalogue; a test opens a log through it, writes, and
 * reads the file back. An open log holds its lock even against the same process, so a log must be
 * destroyed before the next one opens on that path. Failures are staged by taking the lock file
 * first or by a fault hook that throws in place of a file call. The held-log tests extend the
 * fixture with a set of paths that refuse to be renamed or written.
 */
#include "messages/tolva_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>

#include "messages/tolva_messages.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/test_env.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

// The test clock's stamps: the C locale's %x and %X here, the regional
// formats of en-US (the locale the Windows tests run in) on Windows.
#ifdef _WIN32
constexpr char kAfternoonStamp[] = "3/15/2008 2:05:09 PM";
constexpr char kMidnightStamp[] = "3/15/2008";
constexpr char kSecondAfterMidnightStamp[] = "3/15/2008 12:00:01 AM";
#else
constexpr char kAfternoonStamp[] = "03/15/08 14:05:09";
// No time follows the date: a moment of exactly 00:00:00 is formatted as the date alone, and one
// second later the time is back.
constexpr char kMidnightStamp[] = "03/15/08";
constexpr char kSecondAfterMidnightStamp[] = "03/15/08 00:00:01";
#endif

using testing::FileContents;
using testing::FileNames;
using testing::ReadTextFile;
using testing::WriteTextFile;
using testing::TempDir;
using testing::TestEnv;

// The files of dir, with the run lock's content, the holder's line, checked
// and left out: it names this process and the time it took the lock.
std::map<std::string, std::string> FilesWithCheckedLock(const std::string& dir) {
  std::map<std::string, std::string> files = FileContents(dir);
  auto lock = files.find("run.log.lock");
  // A missing lock file passes here without a failure. It is the caller's comparison that catches
  // it, as the expected maps hold an entry for run.log.lock.
  if (lock != files.end()) {
    EXPECT_TRUE(lock->second.starts_with("process " + std::to_string(testing::ThisProcessId()) + " since "))
        << lock->second;
    // The process id and time differ from run to run, so the checked content is blanked and the
    // expected maps can give "" for it.
    lock->second = "";
  }
  return files;
}

class TolvaLogTest : public ::testing::Test {
 protected:
  TolvaLogTest() : env(dir.path() + "TolvaClient") {}

  // A log of the test's directory, opened.
  std::unique_ptr<TTolvaLog> OpenLog(const std::string& name = "run.log", int keep = 0,
                                     WritableFile* echo = nullptr) {
    // If Open throws, the unique_ptr destroys the log on the way out, so a refused open leaves no
    // lock held for the rest of the test.
    auto log = std::make_unique<TTolvaLog>(&env, catalogue, echo);
    log->Open(dir.path() + name, keep);
    return log;
  }

  std::string Written(LogLevel level, const char* key, const std::string& argument, bool append, uint8_t code) {
    // The log is a temporary that dies at the end of this statement, which frees the lock for the
    // next call. With keep at 0 the file is created anew, so what is read back is this one entry.
    // A test that still has run.log open cannot call this.
    OpenLog()->WriteEntry(level, key, argument, append, code);
    return ReadTextFile(dir.path() + "run.log");
  }

  // Must stay before env: members are initialised in the order of declaration, and the constructor
  // builds env from dir.path().
  TempDir dir;
  TestEnv env;
  // Empty is a key with no text, as opposed to a key that is not there at all, for which the
  // catalogue gives an error text. The space after the colon of ErrLogWrite is added by
  // WriteEntry.
  TTolvaMessages catalogue{"[DE]\nSuccUp=hochgeladen\nEmpty=\nErrLogWrite=Protokoll kaputt:\n"};
};

struct EntryCase {
  LogLevel level;
  const char* key;
  const char* argument;
  bool append;
  uint8_t code;
  std::string line;  // "@" stands for the date-time text
};

TEST_F(TolvaLogTest, EntriesFollowTheLineLayout) {
  // The locale belongs to the whole process and shapes the stamp, so a test that compares stamps
  // sets it itself and does not depend on which tests ran before.
  setlocale(LC_ALL, "C");
  // The codes 0 and 255 are the ends of uint8_t and must print as numbers, not as characters. The
  // joining space is written even when one side is empty: the text with no argument gives
  // "hochgeladen " and, with append false, " hochgeladen". Plain entries drop the code along with
  // the rest of the prefix.
  const EntryCase cases[] = {
      {LogLevel::kInfo, "SuccUp", "4711_A.txt", false, 1, "I:-1-[@]4711_A.txt hochgeladen\r\n"},
      {LogLevel::kError, "SuccUp", "x", true, 255, "E:-255-[@]hochgeladen x\r\n"},
      {LogLevel::kError, "SuccUp", "x", true, 0, "E:-0-[@]hochgeladen x\r\n"},
      {LogLevel::kPlain, "SuccUp", "", true, 1, "hochgeladen \r\n"},
      {LogLevel::kPlain, "SuccUp", "", false, 1, " hochgeladen\r\n"},
      {LogLevel::kPlain, "Empty", "arg", true, 1, " arg\r\n"},
      {LogLevel::kInfo, "Missing", "4711_A.txt", false, 1, "I:-1-[@]4711_A.txt Error: Message not found\r\n"},
  };
  for (const auto& c : cases) {
    std::string expected = c.line;
    // Only the first "@" is replaced, and plain lines have none. A case whose argument holds an
    // "@" before the stamp, or in a plain line, would be altered here by mistake.
    size_t at = expected.find('@');
    if (at != std::string::npos) expected.replace(at, 1, kAfternoonStamp);
    EXPECT_EQ(Written(c.level, c.key, c.argument, c.append, c.code), expected) << c.key << c.argument;
  }
}

TEST_F(TolvaLogTest, WriteIsTheTextThenTheArgumentWithCodeOne) {
  setlocale(LC_ALL, "C");
  {
    std::unique_ptr<TTolvaLog> log = OpenLog();
    log->Write(LogLevel::kError, "SuccUp", "4711_A.txt");
    // The left-out argument is an empty string, so the line keeps the space after the text.
    log->Write(LogLevel::kPlain, "SuccUp");
  }
  EXPECT_EQ(ReadTextFile(dir.path() + "run.log"),
            std::string("E:-1-[") + kAfternoonStamp + "]hochgeladen 4711_A.txt\r\nhochgeladen \r\n");
}

TEST_F(TolvaLogTest, WriteAboutIsTheSubjectThenTheTextWithCodeOne) {
  setlocale(LC_ALL, "C");
  {
    std::unique_ptr<TTolvaLog> log = OpenLog();
    log->WriteAbout(LogLevel::kInfo, "4711_A.txt", "SuccUp");
    // An empty subject still leaves its space, now at the start of the line.
    log->WriteAbout(LogLevel::kPlain, "", "SuccUp");
  }
  EXPECT_EQ(ReadTextFile(dir.path() + "run.log"),
            std::string("I:-1-[") + kAfternoonStamp + "]4711_A.txt hochgeladen\r\n hochgeladen\r\n");
}

struct EscapeCase {
  // A std::string, unlike the argument of EntryCase, so that a case can hold a NUL byte; such a
  // case must give its length, or the literal would end at the NUL.
  std::string argument;
  std::string shown;
};

// File names and server texts must not split or forge a line.
TEST_F(TolvaLogTest, ControlBytesOfAnArgumentAreShownEscapedOnOneLine) {
  setlocale(LC_ALL, "C");
  // One backslash before "x01" becomes two, and two before "x0d" become four: an even run means
  // data. In "a", backslash, CR the one backslash is doubled and the escape adds its own, so three
  // stand before "x0D": an odd run means an escape. "\x1 " lacks a second hex digit and 0x7e is no
  // control byte, so neither reads as an escape and both stay single.
  const EscapeCase cases[] = {
      {"4711_A.txt", "4711_A.txt"},
      {"x\r\nNo errors.", "x\\x0D\\x0ANo errors."},
      {"bad\rsourceflag=9", "bad\\x0Dsourceflag=9"},
      {"a\nb", "a\\x0Ab"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x1B[31m\x1F\x7F", "\\x01\\x1B[31m\\x1F\\x7F"},
      // A backslash is data, as in a Windows path, and stays single...
      {"C:\\Tolva\\orders\\4711_A.txt", "C:\\Tolva\\orders\\4711_A.txt"},
      {"\\\\server\\share\\x1 \\x7e\\", "\\\\server\\share\\x1 \\x7e\\"},
      // ...except where it would read as an escape, or stands before one.
      {"C:\\dir\\x01", "C:\\dir\\\\x01"},
      {"C:\\dir\\\\x0d", "C:\\dir\\\\\\\\x0d"},
      {"a\\\r", "a\\\\\\x0D"},
      {"\x80\xE4\xFF \xC3\xA4", "\x80\xE4\xFF \xC3\xA4"},  // 8-bit bytes as they are
      {" ~", " ~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(LogLevel::kError, "SuccUp", c.argument, true, 1), "E:-1-[" + std::string(kAfternoonStamp) + "]hochgeladen " + c.shown + "\r\n")
        << c.shown;
  }
  // The argument stands before the text just the same.
  EXPECT_EQ(Written(LogLevel::kPlain, "SuccUp", "a\r\nb", false, 1), "a\\x0D\\x0Ab hochgeladen\r\n");
}

TEST_F(TolvaLogTest, AtMidnightOnlyTheDateIsShown) {
  setlocale(LC_ALL, "C");
  // Only the time of day changes; the date of the test clock stays, as both stamps expect.
  env.now.tm_hour = env.now.tm_min = env.now.tm_sec = 0;
  EXPECT_EQ(Written(LogLevel::kInfo, "SuccUp", "a", true, 1), "I:-1-[" + std::string(kMidnightStamp) + "]hochgeladen a\r\n");
  env.now.tm_sec = 1;
  EXPECT_EQ(Written(LogLevel::kInfo, "SuccUp", "a", true, 1), "I:-1-[" + std::string(kSecondAfterMidnightStamp) + "]hochgeladen a\r\n");
}

TEST_F(TolvaLogTest, ANewLogReplacesTheLastRunsAndBlankLinesAreCrLf) {
  {
    // The inner block ends this log before the second opens; otherwise the second would be refused
    // by the lock.
    auto first = OpenLog();
    first->Write(LogLevel::kPlain, "SuccUp", "first");
  }
  auto second = OpenLog();
  second->WriteBlankLine();
  second->Write(LogLevel::kPlain, "SuccUp", "second");
  // Read while the second log is still open, which works because an entry has reached the file by
  // the time the write returns.
  EXPECT_EQ(ReadTextFile(dir.path() + "run.log"), "\r\nhochgeladen second\r\n");
}

// What another run leaves, as it would find it.
const std::map<std::string, std::string> kEarlierLogs = {
    {"run.log", "r0"}, {"run.log.1", "r1"}, {"run.log.2", "r2"}, {"run.log.3", "r3"}};

struct KeepCase {
  int keep;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;  // the lock file and the new, empty log added
};

TEST_F(TolvaLogTest, EarlierLogsAreKeptByRenamingAndTheOldestIsDropped) {
  // With keep 3 the renames run from the oldest down: .2 replaces .3 and so drops r3, then .1
  // becomes .2, then run.log becomes .1. In the other order r0 would overwrite the logs after it.
  // A gap is skipped, not closed up: without a .1, r2 still moves from .2 to .3. Keep 1 leaves .2
  // and .3 alone, and 0 or less renames nothing, so run.log is simply replaced.
  const KeepCase cases[] = {
      {0, kEarlierLogs, {{"run.log.1", "r1"}, {"run.log.2", "r2"}, {"run.log.3", "r3"}}},
      {-1, {{"run.log", "r0"}}, {}},
      {1, kEarlierLogs, {{"run.log.1", "r0"}, {"run.log.2", "r2"}, {"run.log.3", "r3"}}},
      {3, kEarlierLogs, {{"run.log.1", "r0"}, {"run.log.2", "r1"}, {"run.log.3", "r2"}}},
      {3, {{"run.log", "r0"}, {"run.log.2", "r2"}}, {{"run.log.1", "r0"}, {"run.log.3", "r2"}}},
      {3, {}, {}},
  };
  for (const auto& c : cases) {
    // A directory per case, so that no kept log of one case is found by the next.
    TempDir logs;
    for (const auto& [name, content] : c.before) WriteTextFile(logs.path() + name, content);
    {
      TTolvaLog log(&env, catalogue);
      log.Open(logs.path() + "run.log", c.keep);
      // Marks the new log: its content is now a lone line break, which neither an old log nor a
      // file left empty would show.
      log.WriteBlankLine();
    }
    auto expected = c.after;
    expected["run.log"] = "\r\n";
    expected["run.log.lock"] = "";
    EXPECT_EQ(FilesWithCheckedLock(logs.path()), expected) << "keep " << c.keep << ", " << c.before.size() << " before";
  }
}

TEST_F(TolvaLogTest, ALockHeldByAnotherRunRefusesAndLeavesEveryLogUntouched) {
  for (const auto& [name, content] : kEarlierLogs) WriteTextFile(dir.path() + name, content);
  auto other_run = env.CreateLockedFile(dir.path() + "run.log.lock");
  // The message is compared only up to "since ", as a prefix, because the time the lock was taken
  // follows. FAIL returns from the test and throws nothing, so the handler cannot swallow it.
  try {
    auto second = OpenLog("run.log", 3);
    FAIL() << "a second log was created while the lock was held";
  } catch (const EFCreateError& e) {
    // The refusal names the holder, as the holder's lock file says.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + dir.path() +
                                              "run.log\". Another run of the client is in progress and holds its "
                                              "lock file \"" + dir.path() + "run.log.lock\": process " +
                                              std::to_string(testing::ThisProcessId()) + " since ",
                                          0),
              0u)
        << e.what();
  }
  // Keep was 3, so any renaming would show here. Nothing moved because Open takes the lock before
  // it touches a log.
  auto expected = kEarlierLogs;
  expected["run.log.lock"] = "";
  EXPECT_EQ(FilesWithCheckedLock(dir.path()), expected);
  // Gives up the lock but not the file, which stays on disk; the next run locks the file it finds.
  other_run.reset();
  EXPECT_NO_THROW(OpenLog("run.log", 3));
}

TEST_F(TolvaLogTest, AnAbsoluteNameIsTakenAsItIs) {
  TempDir elsewhere;
  const std::string path = elsewhere.path() + "TolvaClient.log";
  {
    TTolvaLog log(&env, catalogue);
    log.Open(path);
    EXPECT_EQ(log.FileName(), path);
    log.Write(LogLevel::kPlain, "SuccUp", "x");
  }
  EXPECT_EQ(ReadTextFile(path), "hochgeladen x\r\n");
  // The lock file is still there after the log is closed, so its presence alone does not mean that
  // a run is in progress.
  EXPECT_EQ(FileNames(elsewhere.path()), (std::set<std::string>{"TolvaClient.log", "TolvaClient.log.lock"}));
  EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{});
}

TEST_F(TolvaLogTest, ALogInAMissingDirectoryNamesTheFileThatCannotBeCreated) {
  try {
    // The lock is taken before the log is created, so the missing directory is first noticed there
    // and the message names run.log.lock.
    OpenLog("missing/run.log");
    FAIL() << "created";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + PathText(dir.path() + "missing/run.log.lock") + "\". No such file or directory");
  }
}

TEST_F(TolvaLogTest, AFullDiskIsReportedWithTheFileAndTheReason) {
  TTolvaLog log(&env, catalogue);
  log.Open(dir.path() + "run.log");
  // Set after Open, so that the log opens normally and only the appends fail.
  env.fault = [](const std::string& call, const std::string& path) {
    if (call == "AppendLog") throw EWriteError("Stream write error \"" + path + "\". No space left on device");
  };
  try {
    log.Write(LogLevel::kInfo, "SuccUp", "x");
    FAIL() << "the entry was taken";
  } catch (const EWriteError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Protokoll kaputt: Stream write error \"" + dir.path() + "run.log\". No space left on device");
  }
  // The fault is still in place: a blank line that cannot be written is dropped silently, while an
  // entry raises.
  EXPECT_NO_THROW(log.WriteBlankLine());
}

// A terminal: records what it is shown, or refuses once it went away.
struct TerminalFile : WritableFile {
  void Append(std::string_view data) override {
    // Throws before anything is recorded, so a refused line never appears in shown.
    if (gone) throw EWriteError("Stream write error");
    shown += data;
  }
  void Sync() override {}
  void Close() override {}
  std::string shown;
  bool gone = false;
};

TEST_F(TolvaLogTest, AnEchoShowsEveryLineAsWrittenAndAGoneTerminalEndsOnlyTheEcho) {
  setlocale(LC_ALL, "C");
  // The log keeps a bare pointer to the terminal, so the terminal is declared first and outlives
  // it.
  TerminalFile terminal;
  auto log = OpenLog("run.log", 0, &terminal);
  log->Write(LogLevel::kPlain, "SuccUp", "A");
  log->WriteBlankLine();
  log->WriteEntry(LogLevel::kError, "SuccUp", "a\r\nb", false, 1);
  EXPECT_EQ(terminal.shown, "hochgeladen A\n\nE:-1-[" + std::string(kAfternoonStamp) + "]a\\x0D\\x0Ab hochgeladen\n");
  terminal.gone = true;
  EXPECT_NO_THROW(log->Write(LogLevel::kPlain, "SuccUp", "B"));
  // The first failed append made the log forget its echo for good, so a terminal that works again
  // gets nothing more, while the file has B and C.
  terminal.gone = false;
  log->Write(LogLevel::kPlain, "SuccUp", "C");
  EXPECT_EQ(terminal.shown.find("hochgeladen C"), std::string::npos) << "the echo came back";
  EXPECT_EQ(ReadTextFile(dir.path() + "run.log"),
            "hochgeladen A\r\n\r\nE:-1-[" + std::string(kAfternoonStamp) + "]a\\x0D\\x0Ab hochgeladen\r\nhochgeladen B\r\nhochgeladen C\r\n");
}

// The log file keeps every byte (0x80 to 0x9F are printable in CP1252);
// the terminal is shown what would act on it, and nothing else, as \xHH.
TEST_F(TolvaLogTest, TheEchoEscapesWhatATerminalActsOnAndTheFileKeepsItsBytes) {
  // Literals are split after some escapes because a hex escape takes in all the hex digits that
  // follow: "\x9B31" would be read as one number. The cases that stay sit right beside the ranges:
  // U+2029 ends in A9 where the overrides begin at AA, U+206A ends in AA where the isolates stop
  // at A9, and U+00A0 follows the last C1 control. In the cut sequence E2 is above 0x9F and
  // passes, while the lone 80 is escaped.
  const struct {
    const char* name;
    std::string argument;
    std::string shown;
  } cases[] = {
      {"CSI as UTF-8 (U+009B)", "a\xC2\x9B" "31mb", "a\\xC2\\x9B31mb"},
      {"NEL (U+0085)", "\xC2\x85", "\\xC2\\x85"},
      {"right-to-left override (U+202E)", "txt.\xE2\x80\xAE" "exe", "txt.\\xE2\\x80\\xAEexe"},
      {"left-to-right embedding (U+202A)", "\xE2\x80\xAA", "\\xE2\\x80\\xAA"},
      {"first isolate (U+2068)", "\xE2\x81\xA8", "\\xE2\\x81\\xA8"},
      {"pop isolate (U+2069)", "\xE2\x81\xA9", "\\xE2\\x81\\xA9"},
      {"a lone C1 byte (CP1252 quote, CSI to an 8-bit terminal)", "\x84x\x9B", "\\x84x\\x9B"},
      {"printable non-ASCII stays", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xE2\x80\x94 \xC2\xA0", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xE2\x80\x94 \xC2\xA0"},
      {"beside the overrides stays (U+2029, U+206A)", "\xE2\x80\xA9\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x81\xAA"},
      {"CP1252 umlauts stay", "\xE4\xF6\xFC", "\xE4\xF6\xFC"},
      {"a sequence cut at the end", "\xE2\x80", "\xE2\\x80"},
  };
  for (const auto& c : cases) {
    TerminalFile terminal;
    // The terminal's escaping works on a copy of the line, so the file must still hold the
    // argument's own bytes.
    OpenLog("run.log", 0, &terminal)->Write(LogLevel::kPlain, "SuccUp", c.argument);
    EXPECT_EQ(terminal.shown, "hochgeladen " + c.shown + "\n") << c.name;
    EXPECT_EQ(ReadTextFile(dir.path() + "run.log"), "hochgeladen " + c.argument + "\r\n") << c.name;
  }
}

// A viewer that holds the log so that it cannot be renamed: nothing is lost,
// the run appends, and says why.
TEST_F(TolvaLogTest, ALogThatCannotBeKeptAsideIsContinued) {
  WriteTextFile(dir.path() + "run.log", "last run\r\n");
  WriteTextFile(dir.path() + "run.log.1", "the run before\r\n");
  // Only the rename of run.log itself fails. By then run.log.1 has already become run.log.2, since
  // older logs move first, so the directory expected below has a .2 and no .1.
  env.fault = [&](const std::string& call, const std::string& path) {
    if (call == "RenameFile" && path == dir.path() + "run.log") throw EInOutError("Cannot rename file: in use");
  };
  auto log = OpenLog("run.log", 3);
  log->Write(LogLevel::kPlain, "SuccUp", "A");
  EXPECT_EQ(log->RotationFailure(), "Cannot rename file: in use");
  EXPECT_EQ(FilesWithCheckedLock(dir.path()), (std::map<std::string, std::string>{
                                          {"run.log", "last run\r\nhochgeladen A\r\n"},
                                          {"run.log.2", "the run before\r\n"},
                                          {"run.log.lock", ""}}));
  env.fault = nullptr;
  // Closes the log, and with it the lock, before the next run opens; the fault was lifted first so
  // that this run can rename.
  log.reset();
  OpenLog("run.log", 3);
  EXPECT_EQ(FileContents(dir.path())["run.log.1"], "last run\r\nhochgeladen A\r\n") << "a later run rotates";
}

TEST(HeldLogNameTest, HeldGoesBeforeTheExtensionOfTheName) {
  // The last dot counts, and only when it comes after the name's first character. In
  // "/var/log/.tolva" the name starts at index 9 and so does the dot, so the suffix goes to the
  // end; "run.log.txt" is split at its second dot.
  const std::pair<std::string, std::string> cases[] = {
      {"C:/TolvaClient/TolvaClient.log", "C:/TolvaClient/TolvaClient-held.log"},
      {"/var/log/tolva/run", "/var/log/tolva/run-held"},
      {"/var/log/tolva.d/run", "/var/log/tolva.d/run-held"},  // a dot of the directory is no extension
      {"/var/log/.tolva", "/var/log/.tolva-held"},            // nor is the dot of a hidden name
      {"run.log.txt", "run.log-held.txt"},
  };
  for (const auto& [log, held] : cases) EXPECT_EQ(HeldLogName(log), held) << log;
}

// Another program holds the log so that nobody may write it, as a viewer
// sharing reading alone does on Windows: the create and the append are
// refused as a busy file, and the log cannot be renamed either.
class HeldLogTest : public TolvaLogTest {
 protected:
  HeldLogTest() {
    setlocale(LC_ALL, "C");
    // The hook looks into held at the time of the call, so a test fills or clears the set later
    // without installing the hook again. Paths outside the set, such as the lock file, work as
    // usual.
    env.fault = [this](const std::string& call, const std::string& path) {
      if (held.count(path) == 0) return;
      // A failed rename only makes the run try to append. It is the busy failure of that append,
      // or of the create when nothing is to be kept, that sends the run to the held log.
      if (call == "RenameFile") throw EInOutError(ErrnoFailure(FileAction::kRename, EAGAIN, path, path + ".1"));
      if (call == "CreateFile" || call == "AppendFile") throw EFileBusy(ErrnoFailure(FileAction::kCreate, EAGAIN, path));
    };
  }

  std::string HeldNote() const {
    // The reason is the log's own failure text in full, followed by where the run writes instead,
    // so this string must follow both the error wording and the note built in Open.
    return std::string("I:-1-[") + kAfternoonStamp + "]Cannot create file \"" + PathText(dir.path() + "run.log") +
           "\". " + SystemErrorText(EAGAIN) + ". This run writes its entries to \"" +
           PathText(dir.path() + "run-held.log") + "\"; a later run goes back to the log.\r\n";
  }

  std::set<std::string> held;
};

TEST_F(HeldLogTest, TheRunWritesToTheHeldLogAndALaterRunGoesBackToTheLog) {
  WriteTextFile(dir.path() + "run.log", "last run\r\n");
  held = {dir.path() + "run.log"};
  // The log dies at the end of a round, so the second run gets the lock. It finds run-held.log
  // from the first and, with keep 2, moves it to run-held.log.1 before it starts its own.
  for (const char* run : {"first", "second"}) {
    auto log = OpenLog("run.log", 2);
    EXPECT_EQ(log->FileName(), dir.path() + "run-held.log") << run;
    // The refused rename of run.log did set a reason, but Open clears it before it turns to the
    // held log, whose own rotation succeeded.
    EXPECT_EQ(log->RotationFailure(), "") << run;
    log->WriteEntry(LogLevel::kPlain, "SuccUp", run, true, 1);
  }
  // The held log is kept aside as the log is; the log and its lock stay.
  EXPECT_EQ(FilesWithCheckedLock(dir.path()), (std::map<std::string, std::string>{
                                          {"run.log", "last run\r\n"},
                                          {"run.log.lock", ""},
                                          {"run-held.log", HeldNote() + "hochgeladen second\r\n"},
                                          {"run-held.log.1", HeldNote() + "hochgeladen first\r\n"}}));
  // From here the hook matches no path, as if the viewer had been closed.
  held.clear();
  auto log = OpenLog("run.log", 2);
  EXPECT_EQ(log->FileName(), dir.path() + "run.log");
  log->WriteEntry(LogLevel::kPlain, "SuccUp", "third", true, 1);
  std::map<std::string, std::string> after = FileContents(dir.path());
  EXPECT_EQ(after["run.log"], "hochgeladen third\r\n");
  EXPECT_EQ(after["run.log.1"], "last run\r\n");
  EXPECT_EQ(after["run-held.log"], HeldNote() + "hochgeladen second\r\n") << "the held log stays as it was";
}

TEST_F(HeldLogTest, AHeldLogThatIsHeldTooRaisesTheLogsOwnFailure) {
  WriteTextFile(dir.path() + "run.log", "last run\r\n");
  held = {dir.path() + "run.log", dir.path() + "run-held.log"};
  try {
    OpenLog("run.log", 0);
    FAIL() << "no log is held, yet the run has one";
  } catch (const EFileBusy& e) {
    // The message names run.log although run-held.log was the last file tried: Open raises the
    // first failure again, not the second.
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + PathText(dir.path() + "run.log") + "\". " +
                                         SystemErrorText(EAGAIN));
  }
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"run.log", "run.log.lock"}));
}

TEST_F(TolvaLogTest, StartRefusedSaysWhetherAnotherRunsLockStoppedTheOpen) {
  // One object goes through all three opens, so the test also shows that an earlier refusal does
  // not stick.
  TTolvaLog log(&env, catalogue);
  {
    auto other_run = env.CreateLockedFile(dir.path() + "run.log.lock");
    EXPECT_THROW(log.Open(dir.path() + "run.log"), EFCreateError);
    EXPECT_TRUE(log.StartRefused());
  }
  log.Open(dir.path() + "run.log");
  EXPECT_FALSE(log.StartRefused());
  // A name that ends in a delimiter is turned down before the lock is tried, so this failure must
  // not count as a refusal by another run. The log opened above is closed by then.
  EXPECT_THROW(log.Open(dir.path() + "logs/"), EFCreateError);
  EXPECT_FALSE(log.StartRefused()) << "a directory's name is no refusal by another run";
}

}  // namespace
}  // namespace tolva
