#include "platform/errors.h"

#include <cstring>

namespace tolva {

const char* ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  return "Exception";
}

std::string SystemErrorText(int error_number) {
  return std::strerror(error_number);
}

std::string CannotOpenMessage(const std::string& path, int error_number) {
  return "Cannot open file \"" + path + "\". " + SystemErrorText(error_number);
}

std::string CannotCreateMessage(const std::string& path, int error_number) {
  return "Cannot create file \"" + path + "\". " + SystemErrorText(error_number);
}

}  // namespace tolva
