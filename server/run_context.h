#pragma once

#include "messages/tolva_log.h"
#include "platform/env.h"
#include "server/request_transport.h"
#include "settings/settings.h"

namespace tolva {

// What the units of a run work with, handed to each of them; none of it is
// owned, and all of it outlives the units.
struct RunContext {
  Env* env;
  const Settings& settings;
  RequestTransport& transport;
  TTolvaLog& log;
};

}  // namespace tolva
