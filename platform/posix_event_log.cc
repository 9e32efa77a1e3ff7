#include "platform/event_log.h"

namespace tolva {

// No system log of the client's here: the run log, standard error and the
// status file carry every text.
void ReportSystemEvent(SystemEvent, const std::string&) {}

}  // namespace tolva
