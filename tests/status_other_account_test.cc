// --status as another local account that may read the installation's
// files (a monitoring agent's, say): it reads what it may, says what it
// cannot tell, and leaves everything as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/client_install.h"
#include "tests/scripted_order_server.h"
#include "tests/status_lines.h"

namespace tolva::testing {
namespace {

constexpr uid_t kNobody = 65534;

// The built client's --status as nobody, its standard output in out; the exit code.
int StatusAsNobody(const ClientInstall& client, const std::string& out) {
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchown(fd, kNobody, kNobody) != 0) return -1;
  const std::vector<std::string> argv_text = client.Argv({"--status"});
  std::vector<char*> argv;
  for (const std::string& arg : argv_text) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    if (::dup2(fd, STDOUT_FILENO) < 0) ::_exit(101);
    ::execv(argv[0], argv.data());
    ::_exit(102);
  }
  ::close(fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> Installation(const ClientInstall& client) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(client.Dir())) {
    const std::string name = std::filesystem::relative(entry.path(), client.Dir()).string();
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    files[name] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
                  (entry.is_regular_file() ? " " + ReadTextFile(entry.path().string()) : "");
  }
  return files;
}

TEST(StatusOtherAccountTest, AnAccountThatMayReadTheFilesGetsTheStateAndChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to act as a second account";
  ScriptedOrderServer server;
  ClientInstall client;
  client.WriteSettings(server.port(), "StatusFile=status.json\r\n");
  WriteTextFile(client.Path("upload/4711_A.txt"), "ITEM 100 2\r\n");
  ASSERT_EQ(client.Run({"A", "--quiet"}).exit_code, 0);
  // The monitoring account is in the files' group (nobody's group stands
  // for it); the installation's directory may be searched by it.
  for (const char* name : {"status.json", "TolvaSettings.properties", "TolvaClient.properties"}) {
    ASSERT_EQ(::chown(client.Path(name).c_str(), 0, kNobody), 0) << name;
    ASSERT_EQ(::chmod(client.Path(name).c_str(), 0640), 0) << name;
  }
  ASSERT_EQ(::chmod(client.Dir().c_str(), 0755), 0);
  TempDir output;
  ASSERT_EQ(::chmod(output.path().c_str(), 0755), 0);
  const auto before = Installation(client);

  EXPECT_EQ(StatusAsNobody(client, output.path() + "status.txt"), 0);
  const std::string text = ReadTextFile(output.path() + "status.txt");
  EXPECT_EQ(WithoutAge(text.substr(0, text.find('\n'))),
            "TOLVA OK - last run N seconds ago, 1 order sent | last_run_age=Ns orders=1 set_aside=0 unknown_outcome=0 "
            "left=0")
      << text;
  // The locks are their owner's alone.
  EXPECT_NE(text.find("\nRun in progress: cannot tell: "), std::string::npos) << text;
  EXPECT_EQ(Installation(client), before);

  // Without the right to read the status file, nothing is judged.
  ASSERT_EQ(::chmod(client.Path("status.json").c_str(), 0600), 0);
  EXPECT_EQ(StatusAsNobody(client, output.path() + "status.txt"), 3);
  EXPECT_EQ(ReadTextFile(output.path() + "status.txt").substr(0, 46), "TOLVA UNKNOWN - status file cannot be read: Ca");
}

}  // namespace
}  // namespace tolva::testing
