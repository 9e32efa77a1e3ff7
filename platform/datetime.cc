/*
 * Formats a local time for the log and for file names.
 */
#include "platform/datetime.h"

#include <cstdio>

namespace tolva {

std::string FormatLogDateTime(const std::tm& local) {
  std::string text = LocaleShortDate(local);
  if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0) return text;
  return text + " " + LocaleLongTime(local);
}

std::string FormatFileTimestamp(const std::tm& local) {
  char buffer[64];
  // tm_year 108 and tm_mon 2 print as 2008-03, since years count from 1900 and months from 0.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

}  // namespace tolva
