#include "platform/errors.h"

#include <cerrno>
#include <cstring>

#include "platform/text_encoding.h"

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace tolva {

const char* ExceptionClassName(const std::exception& e) {
  // An exception that is neither the client's own nor bad_alloc gets the same name as the base
  // class, "Exception".
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  return "Exception";
}

std::string SystemErrorText(int error_number) {
#ifdef _WIN32
  constexpr int kFirstWindowsSocketsError = 10000;
  if (error_number >= kFirstWindowsSocketsError) return WindowsErrorText(static_cast<unsigned long>(error_number));
  // The one cause of EAGAIN there: a sharing or lock violation, which the
  // user resolves by closing the other program.
  if (error_number == EAGAIN) return "Another program has the file open";
#endif
  return std::strerror(error_number);
}

FileFailure ErrnoFailure(FileAction action, int error_number, const std::string& path, const std::string& to) {
  return {action, path, to, error_number, SystemErrorText(error_number)};
}

namespace {

// The start of the text of each action's failure.
const char* CannotDo(FileAction action) {
  switch (action) {
    case FileAction::kOpen:
      return "Cannot open file";
    case FileAction::kCreate:
      return "Cannot create file";
    case FileAction::kWrite:
      return "Stream write error";
    case FileAction::kSyncFile:
      return "Cannot sync file";
    case FileAction::kRename:
      return "Cannot rename file";
    case FileAction::kLink:
      return "Cannot link file";
    case FileAction::kDelete:
      return "Cannot delete file";
    case FileAction::kSyncDirectory:
      return "Cannot sync directory";
    case FileAction::kChangeDirectory:
      return "Cannot change to directory";
    case FileAction::kList:
      return "Cannot read directory";
    case FileAction::kNone:
      // With no default label, a compiler can warn when a new FileAction lacks a text here.
      break;
  }
  return "Cannot use file";
}

}  // namespace

// A rename or a link whose new name is not known (it is no valid name)
// shows the old one alone.
std::string FileFailureText(const FileFailure& failure) {
  std::string text = std::string(CannotDo(failure.action)) + " \"" + PathText(failure.path) + "\"";
  if (!failure.to.empty()) text += " to \"" + PathText(failure.to) + "\"";
  return text + ". " + failure.reason;
}

std::string CannotOpenMessage(const std::string& path, int error_number) {
  return FileFailureText(ErrnoFailure(FileAction::kOpen, error_number, path));
}

std::string CannotOpenMessage(const std::string& path, const std::string& reason) {
  // ErrnoFailure is bypassed because it would replace the given reason with the system's text for
  // 0.
  return FileFailureText({FileAction::kOpen, path, "", 0, reason});
}

std::string CannotCreateMessage(const std::string& path, int error_number) {
  return FileFailureText(ErrnoFailure(FileAction::kCreate, error_number, path));
}

std::string CannotCreateMessage(const std::string& path, const std::string& reason) {
  return FileFailureText({FileAction::kCreate, path, "", 0, reason});
}

}  // namespace tolva
