#pragma once

#include <string>
#include <vector>

#include "net/http_client.h"
#include "platform/env.h"

namespace tolva {

// One check of an installation, as --check reports it.
struct SetupCheck {
  bool passed = false;
  std::string what;    // "settings", "catalogue", "upload directory", ...
  std::string detail;  // what was found, or why it failed
};

// Checks an installation without running it: both settings files and the
// catalogue beside exe_dir, the working directories as a run needs them
// (DirectoryNeeds), the run log's place and lock, and the server (resolved
// and connected, the TLS handshake with certificate checks for https)
// through http. Sends no form post, so the server's state is
// untouched, and holds the run lock only for the moment of its check. Later
// checks that need the settings are left out when they cannot be read.
std::vector<SetupCheck> CheckSetup(Env* env, const std::string& exe_dir, HttpClient& http);

// "OK   what: detail" or "FAIL what: detail", one line a check.
std::string FormatSetupChecks(const std::vector<SetupCheck>& checks);

}  // namespace tolva
