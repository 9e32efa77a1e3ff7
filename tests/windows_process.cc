// Child processes on Windows, for the tests and tools that run the client as
// a whole. A child runs in a process group of its own, so that a stop request
// (SIGINT or SIGTERM in the callers' terms) reaches it alone as Ctrl+Break;
// SIGKILL is TerminateProcess, as the Task Scheduler ends a task.
#include "platform/windows_api.h"

#include <csignal>
#include <thread>

#include "platform/errors.h"
#include "tests/process.h"
#include "platform/windows_text.h"

namespace tolva {

namespace {

// The exit code TerminateProcess gives a killed child, as a shell reports a
// death by signal.
constexpr UINT kKilledExitBase = 128;

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
    else quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  std::wstring wide = WidenUtf8(path).value_or(L"");
  return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                           const std::string& stderr_path) {
  std::wstring command_line;
  for (const std::string& argument : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += QuotedArgument(WidenAnsi(argument).value_or(L""));
  }
  HANDLE input = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE output = InheritableFile(stdout_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE error = InheritableFile(stderr_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION info{};
  std::wstring application = WidenUtf8(argv[0]).value_or(L"");
  BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
  DWORD start_error = ::GetLastError();
  for (HANDLE h : {input, output, error}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!started) throw EInOutError("Cannot start \"" + argv[0] + "\". " + WindowsErrorText(start_error));
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
}

ChildProcess::~ChildProcess() {
  if (!reaped_) Wait(std::chrono::milliseconds(0));
  if (process_ != nullptr) ::CloseHandle(process_);
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    reaped_ = true;
  }
  return !reaped_;
}

void ChildProcess::Kill(int signal_number) {
  if (reaped_) return;
  if (signal_number == SIGKILL) {
    killed_by_ = signal_number;
    ::TerminateProcess(process_, kKilledExitBase + static_cast<UINT>(signal_number));
  } else {
    ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
  }
}

ProcessExit ChildProcess::Wait(std::chrono::milliseconds timeout) {
  ProcessExit result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      Kill(SIGKILL);
      ::WaitForSingleObject(process_, INFINITE);
      Running();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (killed_by_ != 0 && status_ == static_cast<int>(kKilledExitBase) + killed_by_) {
    result.signal = killed_by_;
  } else {
    result.exited = true;
    result.exit_code = status_;
  }
  return result;
}

ProcessExit RunProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                       const std::string& stderr_path, std::chrono::milliseconds timeout) {
  ChildProcess child(argv, stdout_path, stderr_path);
  return child.Wait(timeout);
}

}  // namespace tolva
