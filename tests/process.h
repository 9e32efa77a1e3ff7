#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#if defined(_WIN32) && !defined(SIGKILL)
// Windows has no SIGKILL; ChildProcess::Kill takes it for TerminateProcess.
#define SIGKILL 9
#endif

namespace tolva {

// How a child process ended.
struct ProcessExit {
  bool exited = false;     // ended by itself, with exit_code
  int exit_code = -1;
  int signal = 0;          // the signal that ended it, when not exited
  bool timed_out = false;  // still running at the deadline, then killed
};

// A child process with its standard output and error sent to files; used by
// tests and tools that run the client as a whole.
class ChildProcess {
 public:
  // Starts argv[0] (a path) with the rest as arguments; raises on failure.
  ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
               const std::string& stderr_path);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until it ends, killing it with SIGKILL at the deadline. On Windows
  // SIGKILL is TerminateProcess and any other signal is Ctrl+Break.
  ProcessExit Wait(std::chrono::milliseconds timeout);
  // True when it has not ended yet.
  bool Running();
  void Kill(int signal_number);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
#ifdef _WIN32
  void* process_ = nullptr;  // the process handle
  int killed_by_ = 0;        // the signal of Kill's TerminateProcess
#endif
};

// Runs a process to its end (killed at the deadline) with output into files.
ProcessExit RunProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                       const std::string& stderr_path, std::chrono::milliseconds timeout);

}  // namespace tolva
