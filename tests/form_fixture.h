#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/tolva_main.h"
#include "tests/fake_http_client.h"
#include "tests/installation_fixture.h"

namespace tolva::testing {

// A main form in a temporary installation, with a scripted HTTP client.
class FormTest : public InstallationTest {
 protected:
  FormTest() : application(&env) {
    auto http_client = std::make_unique<FakeHttpClient>();
    http = http_client.get();
    application.SetTitle("TolvaClient");
    form = std::make_unique<TfrmTolvaMain>(application, &env, std::move(http_client), catalogue);
  }

  // Settings written and read, with the three working directories made.
  void LoadStandardSettings() {
    WriteSettings();
    MakeWorkingDirectories();
    ASSERT_TRUE(form->LoadSettings());
  }

  TApplication application;
  FakeHttpClient* http = nullptr;
  std::unique_ptr<TfrmTolvaMain> form;
};

}  // namespace tolva::testing
