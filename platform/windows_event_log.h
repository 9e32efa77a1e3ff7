#pragma once

#include <string>

namespace tolva {

// Writes an error entry with text to the Application event log under the
// source "TolvaClient"; a log that cannot be written is passed over, since the
// same text has gone to standard error.
void ReportToEventLog(const std::string& text);

}  // namespace tolva
