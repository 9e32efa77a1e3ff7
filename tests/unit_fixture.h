#pragma once

#include <gtest/gtest.h>

#include <string>

#include "messages/tolva_log.h"
#include "server/request_transport.h"
#include "server/run_context.h"
#include "server/run_control.h"
#include "settings/settings.h"
#include "tests/fake_http_client.h"
#include "tests/installation_fixture.h"

namespace tolva::testing {

// What a unit of the run is handed, as the main form hands it, over a
// temporary installation and a scripted HTTP client: the test constructs the
// unit itself from context.
class UnitTest : public InstallationTest {
 protected:
  // The standard settings written and read as a run reads them, the working
  // directories made and the log opened.
  void LoadStandardSettings() {
    WriteSettings();
    MakeWorkingDirectories();
    settings = ParseSettings(ReadSettingsFile(&env, Dir() + kSettingsFileName),
                             ReadSettingsFile(&env, Dir() + kClientFileName), Dir());
    catalogue.SetLanguage(settings.lang);
    http->Configure(settings.http);
    OpenLog(settings.log_file_name);
  }

  // Opens the run log anew under name beside the executable, as a run does.
  void OpenLog(const std::string& name) { log.Open(PathBesideExecutable(Dir(), name), settings.log_keep); }

 private:
  FakeHttpClient fake_http_;

 protected:
  FakeHttpClient* http = &fake_http_;
  Settings settings;
  TTolvaLog log{&env, catalogue};
  RunControl run_control{&env};
  RequestTransport transport{settings, fake_http_, catalogue, run_control};
  RunContext context{&env, settings, transport, log};
};

}  // namespace tolva::testing
