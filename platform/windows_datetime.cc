// The date and time formats of the user's locale, as the regional settings
// of Windows define them.
#include "platform/windows_api.h"

#include "platform/datetime.h"
#include "platform/windows_text.h"

namespace tolva {

namespace {

// std::tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1: tm_year
// 124 with tm_mon 2 becomes 2024 and 3. The milliseconds stay 0.
SYSTEMTIME SystemTimeOf(const std::tm& local) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(local.tm_year + 1900);
  time.wMonth = static_cast<WORD>(local.tm_mon + 1);
  time.wDay = static_cast<WORD>(local.tm_mday);
  time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time.wHour = static_cast<WORD>(local.tm_hour);
  time.wMinute = static_cast<WORD>(local.tm_min);
  time.wSecond = static_cast<WORD>(local.tm_sec);
  return time;
}

// Calls format with a fixed buffer and its size in characters. The count returned includes the
// closing NUL, so 11 means ten characters of text; 0 means failure and gives an empty string.
template <class Format>
std::string Formatted(Format format) {
  wchar_t buffer[128];
  int n = format(buffer, static_cast<int>(std::size(buffer)));
  return n > 0 ? NarrowAnsi(std::wstring(buffer, static_cast<size_t>(n - 1))) : std::string();
}

}  // namespace

std::string LocaleShortDate(const std::tm& local) {
  const SYSTEMTIME time = SystemTimeOf(local);
  return Formatted([&](wchar_t* buffer, int size) {
    return ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, buffer, size, nullptr);
  });
}

// Local time minus UTC, positive east of Greenwich, by the system's current time zone. A failed
// conversion gives 0, the same value as UTC itself.
long UtcOffsetSeconds(const std::tm& local) {
  const SYSTEMTIME local_time = SystemTimeOf(local);
  SYSTEMTIME utc_time;
  FILETIME local_file, utc_file;
  if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local_time, &utc_time) ||
      !::SystemTimeToFileTime(&local_time, &local_file) || !::SystemTimeToFileTime(&utc_time, &utc_file)) {
    return 0;
  }
  auto ticks = [](const FILETIME& t) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  constexpr long long kTicksPerSecond = 10000000;
  // Two hours ahead is 72000000000 ticks, hence 7200 seconds.
  return static_cast<long>((ticks(local_file) - ticks(utc_file)) / kTicksPerSecond);
}

std::string LocaleLongTime(const std::tm& local) {
  const SYSTEMTIME time = SystemTimeOf(local);
  return Formatted([&](wchar_t* buffer, int size) {
    return ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, buffer, size);
  });
}

}  // namespace tolva
