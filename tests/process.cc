/*
 * Starts a program with its output going to files, then polls it without blocking until it ends or
 * a deadline passes. Running() collects the exit status once and sets reaped_; Kill, Wait and the
 * destructor check that state, since the pid is no longer the child's after collection.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/errors.h"

extern char** environ;

namespace tolva {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                           const std::string& stderr_path) {
  // These pointers borrow the strings in argv, and the list must end with a null.
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A program just copied can be briefly "busy" while another thread's child
  // still holds the copy's write descriptor until its own exec; that passes.
  int rc = ETXTBSY;
  // At most 100 tries with 99 pauses of 10 ms, so about one second of waiting; any other error
  // ends the loop at once.
  for (int attempt = 0; attempt < 100 && rc == ETXTBSY; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rc = posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so rc is used here, not errno.
  if (rc != 0) throw EInOutError("Cannot start \"" + argv[0] + "\". " + SystemErrorText(rc));
}

ChildProcess::~ChildProcess() {
  // A zero timeout kills a child that is still running and collects it, so no zombie is left.
  if (!reaped_) Wait(std::chrono::milliseconds(0));
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

void ChildProcess::Kill(int signal_number) {
  if (!reaped_) ::kill(pid_, signal_number);
}

ProcessExit ChildProcess::Wait(std::chrono::milliseconds timeout) {
  ProcessExit result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    // Running() comes first, so a child that has already ended reports its real status even with a
    // zero timeout.
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // After a kill at the deadline, signal is normally 9 and exit_code stays -1.
  if (WIFEXITED(status_)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    result.signal = WTERMSIG(status_);
  }
  return result;
}

ProcessExit RunProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                       const std::string& stderr_path, std::chrono::milliseconds timeout) {
  ChildProcess child(argv, stdout_path, stderr_path);
  return child.Wait(timeout);
}

}  // namespace tolva
