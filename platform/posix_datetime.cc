// The locale's date and time formats of the C library.
#include <ctime>

#include "platform/datetime.h"

namespace tolva {

namespace {

std::string Strftime(const char* format, const std::tm& local) {
  char buffer[128];
  size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace

std::string LocaleShortDate(const std::tm& local) { return Strftime("%x", local); }

std::string LocaleLongTime(const std::tm& local) { return Strftime("%X", local); }

long UtcOffsetSeconds(const std::tm& local) { return local.tm_gmtoff; }

}  // namespace tolva
