#include "platform/errors.h"

#include <cstring>

#include "platform/text_encoding.h"

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace tolva {

const char* ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  return "Exception";
}

std::string SystemErrorText(int error_number) {
#ifdef _WIN32
  constexpr int kFirstWindowsSocketsError = 10000;
  if (error_number >= kFirstWindowsSocketsError) return WindowsErrorText(static_cast<unsigned long>(error_number));
#endif
  return std::strerror(error_number);
}

std::string CannotOpenMessage(const std::string& path, int error_number) {
  return CannotOpenMessage(path, SystemErrorText(error_number));
}

std::string CannotOpenMessage(const std::string& path, const std::string& reason) {
  return "Cannot open file \"" + PathText(path) + "\". " + reason;
}

std::string CannotCreateMessage(const std::string& path, int error_number) {
  return CannotCreateMessage(path, SystemErrorText(error_number));
}

std::string CannotCreateMessage(const std::string& path, const std::string& reason) {
  return "Cannot create file \"" + PathText(path) + "\". " + reason;
}

}  // namespace tolva
