#pragma once

#include <ctime>
#include <string>

namespace tolva {

// The log's date-time: the locale's short date (%x), a space and its long time
// (%X); at exactly 00:00:00 the date alone.
std::string FormatLogDateTime(const std::tm& local);

// "yyyy-mm-dd_hh-nn-ss", the stamp of archived and renamed order files.
std::string FormatFileTimestamp(const std::tm& local);

}  // namespace tolva
