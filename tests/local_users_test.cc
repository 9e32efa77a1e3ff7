// What the other users of the machine can do to an installation: the group
// (the business system), another local account and the superuser, each
// against the built client as they would meet it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/client_install.h"
#include "tests/loopback_socket.h"
#include "tests/process.h"
#include "tests/scripted_order_server.h"

namespace tolva {
namespace {

using testing::ClientInstall;
using testing::ReadTextFile;
using testing::ScriptedOrderServer;
using testing::WriteTextFile;

constexpr int kNoServer = 9;
constexpr uid_t kNobody = 65534;

bool RunsAsRoot() { return ::geteuid() == 0; }

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The installation's entries without the harness's own output files: a
// file's bytes, a link's target, or what else is there, never read.
std::map<std::string, std::string> InstalledFiles(const ClientInstall& client) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(client.Dir())) {
    const std::string name = entry.path().filename().string();
    if (name == "stdout.txt" || name == "stderr.txt") continue;
    if (entry.is_symlink()) {
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = ReadTextFile(entry.path().string());
    } else {
      files[name] = entry.is_directory() ? "<directory>" : "<other>";
    }
  }
  return files;
}

// Plants at path a symbolic link to victim, or a FIFO.
void Plant(const std::string& path, bool fifo, const std::string& victim) {
  std::filesystem::remove(path);
  if (fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  } else {
    std::filesystem::create_symlink(victim, path);
  }
}

// Whoever may write the log's directory can put a link or a FIFO at a name
// the client writes. A link to the settings must leave them as they are, a
// FIFO must not stall the run, and the run says what it found.
TEST(LocalUsersTest, NoFileTheClientWritesIsOpenedThroughALinkOrAFifo) {
  const struct {
    const char* name;
    const char* at;
    bool fifo;
    const char* settings;
    int exit_code;
    const char* refusal;  // the end of the line on standard error; empty: none
  } cases[] = {
      {"a link at the log", "run.log", false, "", 3, "It is a symbolic link."},
      {"a FIFO at the log", "run.log", true, "", 3, "It is not a regular file."},
      {"a link at the lock", "run.log.lock", false, "", 3, "It is a symbolic link."},
      {"a FIFO at the lock", "run.log.lock", true, "", 3, "It is not a regular file."},
      {"a link at a kept log", "run.log.1", false, "LogKeep=2\r\n", 0, ""},
      {"a link at the oldest kept log", "run.log.2", false, "LogKeep=2\r\n", 0, ""},
      {"a link at the status file", "status.json", false, "StatusFile=status.json\r\n", 0, ""},
      {"a FIFO at the status file", "status.json", true, "StatusFile=status.json\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientInstall client;
    client.WriteSettings(kNoServer, c.settings);
    WriteTextFile(client.Path("run.log.1"), "the run before\r\n");
    const std::string victim = client.Path("TolvaSettings.properties");
    const std::string settings = ReadTextFile(victim);
    Plant(client.Path(c.at), c.fifo, victim);

    ProcessExit exit = client.Run({"--failure-exit-code=3"}, std::chrono::seconds(20));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.exit_code, c.exit_code);
    EXPECT_EQ(ReadTextFile(victim), settings) << "written through the link";
    if (*c.refusal != '\0') {
      EXPECT_EQ(client.Stderr(), "TolvaClient: Cannot create file \"" + client.Path(c.at) + "\". " + c.refusal + "\n");
    } else {
      EXPECT_EQ(client.Stderr(), "");
      EXPECT_NE(client.Log(), "");
    }
    if (c.exit_code == 0 && std::string(c.at) == "status.json") {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(client.Path(c.at))));
    }
  }
}

// --check is what an administrator tries first, perhaps as root: it looks,
// and leaves the installation exactly as it was, with or without a log.
TEST(LocalUsersTest, TheCheckCreatesAndChangesNothing) {
  const struct {
    const char* name;
    std::function<void(const ClientInstall&)> prepare;
    const char* run_log_line;  // the start of the check's line
  } cases[] = {
      {"a fresh installation", nullptr, "OK   run log: "},
      {"after a run", [](const ClientInstall& c) { ASSERT_EQ(c.Run({}).exit_code, 0); }, "OK   run log: "},
      {"a link at the lock",
       [](const ClientInstall& c) { Plant(c.Path("run.log.lock"), false, c.Path("TolvaSettings.properties")); },
       "FAIL run log: "},
      {"a link at the log",
       [](const ClientInstall& c) { Plant(c.Path("run.log"), false, c.Path("TolvaSettings.properties")); },
       "FAIL run log: "},
      {"a FIFO at the lock", [](const ClientInstall& c) { Plant(c.Path("run.log.lock"), true, ""); }, "FAIL run log: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientInstall client;
    client.WriteSettings(kNoServer);
    if (c.prepare) c.prepare(client);
    const auto before = InstalledFiles(client);
    const mode_t lock_mode = ModeOf(client.Path("run.log.lock"));

    client.Run({"--check"}, std::chrono::seconds(20));
    EXPECT_NE(client.Stdout().find(std::string("\n") + c.run_log_line), std::string::npos) << client.Stdout();
    EXPECT_EQ(InstalledFiles(client), before);
    EXPECT_EQ(ModeOf(client.Path("run.log.lock")), lock_mode);
  }
}

// The files of the client's own state, after a run that uploaded an order:
// the log, the lock, the journal, the sweep's marker and the status file.
struct OwnFile {
  const char* name;
  mode_t mode;
};
constexpr OwnFile kOwnFiles[] = {
    {"run.log", 0640},
    {"run.log.lock", 0600},
    {"TolvaClient.journal", 0600},
    {"TolvaClient.journal.swept", 0600},
    {"status.json", 0640},
};

// One run in client, under a umask that lets the group write, that uploads
// an order and writes each of kOwnFiles.
void RunWritingEveryOwnFile(const ClientInstall& client, ScriptedOrderServer& server) {
  client.WriteSettings(server.port(), "StatusFile=status.json\r\n");
  WriteTextFile(client.Path("upload/4711_A.txt"), "A 1\r\n");
  const mode_t umask_before = ::umask(0002);
  ProcessExit exit = client.Run({"A"});
  ::umask(umask_before);
  EXPECT_EQ(exit.exit_code, 0) << client.Log();
}

// The group may read the log and the status file, never write them; nobody
// but the run's user can open the lock, the journal or the sweep's marker (a
// member that could write the journal could make an order pass for sent). A
// umask that lets the group write changes none of that, nor does an earlier
// file's mode.
TEST(LocalUsersTest, TheClientsStateIsTheOwnersAloneAndTheGroupReadsOnlyTheLogAndStatus) {
  for (bool earlier_files : {false, true}) {
    SCOPED_TRACE(earlier_files ? "files of an earlier version, 0664" : "no files yet");
    ScriptedOrderServer server;
    ClientInstall client;
    if (earlier_files) {
      // Not the journal: the run rewrites it only with an order to record, and
      // the package's upgrade gives an earlier one its mode.
      for (const OwnFile& file : kOwnFiles) {
        if (std::string(file.name) == "TolvaClient.journal") continue;
        WriteTextFile(client.Path(file.name), std::string(file.name) == "TolvaClient.journal.swept" ? "1\n" : "");
        std::filesystem::permissions(client.Path(file.name), std::filesystem::perms(0664));
      }
    }
    RunWritingEveryOwnFile(client, server);
    for (const OwnFile& file : kOwnFiles) EXPECT_EQ(ModeOf(client.Path(file.name)), file.mode) << file.name;
  }
}

// A reader that holds the log with flock (a read-only open suffices) used to
// keep every run out; the log is no lock any more.
TEST(LocalUsersTest, AHoldOnTheLogKeepsNoRunOut) {
  ClientInstall client;
  client.WriteSettings(kNoServer);
  WriteTextFile(client.Path("run.log"), "last run\r\n");
  int reader = ::open(client.Path("run.log").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
  ProcessExit exit = client.Run({"--failure-exit-code=3"});
  ::close(reader);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(client.Stderr(), "");
  EXPECT_NE(client.Log(), "last run\r\n");
}

// Runs what in a child process as the user nobody, with gid as its only
// group; its exit code.
int AsNobody(gid_t gid, const std::function<int()>& what) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    ::_exit(what());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when an open of path with flags is refused for want of permission.
int OpenRefused(const std::string& path, int flags) { return ::open(path.c_str(), flags) < 0 && errno == EACCES ? 0 : 1; }

// As a member of the files' group (the business system) and as another
// account, against the files of a real run: the member reads the log and the
// status file and nothing else, and can append to, overwrite or empty none
// of them; the other account opens none of them at all.
TEST(LocalUsersTest, TheGroupReadsOnlyTheLogAndStatusAndAnotherAccountNothing) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs the superuser, to act as a second account";
  ScriptedOrderServer server;
  ClientInstall client;
  RunWritingEveryOwnFile(client, server);
  constexpr gid_t kMember = kNobody;  // the files' group here
  constexpr gid_t kOtherGroup = kNobody - 1;
  const int writes[] = {O_WRONLY | O_APPEND, O_WRONLY, O_WRONLY | O_TRUNC, O_RDWR};
  for (const OwnFile& file : kOwnFiles) {
    SCOPED_TRACE(file.name);
    const std::string path = client.Path(file.name);
    ASSERT_EQ(::chown(path.c_str(), 0, kMember), 0);
    const bool group_reads = (file.mode & 0040) != 0;
    EXPECT_EQ(AsNobody(kMember, [&] { return OpenRefused(path, O_RDONLY); }), group_reads ? 1 : 0)
        << (group_reads ? "the group cannot read it" : "the group reads it");
    for (int flags : writes) {
      EXPECT_EQ(AsNobody(kMember, [&] { return OpenRefused(path, flags); }), 0) << "the group opened it with " << flags;
    }
    EXPECT_EQ(AsNobody(kOtherGroup, [&] { return OpenRefused(path, O_RDONLY); }), 0) << "another account reads it";
  }
  // What the member could not write stays the run's: the next run is clean.
  ProcessExit exit = client.Run({"A", "--failure-exit-code=3"});
  EXPECT_EQ(exit.exit_code, 0) << client.Log();
}

std::string UserName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// The superuser trying a run in an installation of another user: the files
// it made would be root's, and that user's runs could never open them again.
TEST(LocalUsersTest, TheSuperuserIsToldWhichUserToRunAsAndTouchesNothing) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs the superuser";
  ScriptedOrderServer server;
  ClientInstall client;
  client.WriteSettings(server.port(), "StatusFile=status.json\r\n");
  WriteTextFile(client.Path("upload/4711_A.txt"), "A 1\r\n");
  ASSERT_EQ(::chown(client.Dir().c_str(), kNobody, kNobody), 0);
  const auto before = InstalledFiles(client);

  ProcessExit exit = client.Run({"A", "--failure-exit-code=3"});
  EXPECT_EQ(exit.exit_code, 2);
  EXPECT_EQ(client.Stderr(), "TolvaClient: The log directory \"" + client.Dir() + "\" belongs to the user " +
                                 UserName(kNobody) + ": run the client as that user: runuser -u " +
                                 UserName(kNobody) + " -- " + client.Argv({}).back() +
                                 " A --failure-exit-code=3\n");
  EXPECT_TRUE(server.Calls().empty());
  EXPECT_EQ(InstalledFiles(client), before);

  // Watching, it would retry for ever: it ends the same way.
  exit = client.Run({"A", "--watch"}, std::chrono::seconds(20));
  EXPECT_EQ(exit.exit_code, 2);
  EXPECT_NE(client.Stderr().find(": run the client as that user: runuser -u "), std::string::npos) << client.Stderr();
  EXPECT_EQ(InstalledFiles(client), before);

  client.Run({"--check"});
  EXPECT_NE(client.Stdout().find("FAIL run log: The log directory \"" + client.Dir() + "\" belongs to the user "),
            std::string::npos)
      << client.Stdout();
  EXPECT_EQ(InstalledFiles(client), before);
}

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A --check waiting in its TLS handshake has read the password. Its memory
// must be closed to processes of its own user (/proc/PID/mem belongs to root
// once the process is not dumpable), from the start of every mode.
TEST(LocalUsersTest, ACheckWaitingInItsHandshakeKeepsItsMemoryFromItsOwnUser) {
  LoopbackSocket listener = LoopbackSocket::Listen();
  ClientInstall client;
  client.WriteSettings(listener.LocalPort(), "", "Protocol=https\r\n");
  // As root, the client runs as nobody, so that root's ownership says something.
  std::vector<std::string> argv = client.Argv({"--check"});
  const uid_t client_uid = RunsAsRoot() ? kNobody : ::getuid();
  if (RunsAsRoot()) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  ChildProcess check(argv, client.Path("stdout.txt"), client.Path("stderr.txt"));
  LoopbackSocket connection = listener.Accept(std::chrono::seconds(20));
  ASSERT_TRUE(connection.valid()) << client.Stderr();
  const std::string proc = "/proc/" + std::to_string(check.pid());
  const std::string status = ReadTextFile(proc + "/status");
  const std::string uid = std::to_string(client_uid);
  EXPECT_NE(status.find("\nUid:\t" + uid + "\t" + uid + "\t"), std::string::npos) << "not the client's process";
  EXPECT_EQ(OwnerOf(proc + "/mem"), 0u) << "the memory is open to the client's user";
  check.Kill(SIGKILL);
  check.Wait(std::chrono::seconds(10));
}

}  // namespace
}  // namespace tolva
