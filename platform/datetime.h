#pragma once

#include <ctime>
#include <string>

namespace tolva {

// The log's date-time: the locale's short date, a space and its long time; at
// exactly 00:00:00 the date alone.
std::string FormatLogDateTime(const std::tm& local);

// The user's regional formats: on POSIX systems those of the C library's
// locale (%x and %X), on Windows those of the user's locale.
std::string LocaleShortDate(const std::tm& local);
std::string LocaleLongTime(const std::tm& local);

// How far the local time is ahead of UTC, in seconds: on POSIX systems the
// offset that LocalTimeNow recorded in it (tm_gmtoff), on Windows that of
// the system's time zone at that local time.
long UtcOffsetSeconds(const std::tm& local);

// "yyyy-mm-dd_hh-nn-ss", the stamp of archived and renamed order files.
std::string FormatFileTimestamp(const std::tm& local);

}  // namespace tolva
