#pragma once

#include "app/tolva_main.h"

namespace tolva {

// Sets the form's settings in tests, where a test needs a value the settings
// files would not give.
struct FormTestAccess {
  static Settings& SettingsOf(TfrmTolvaMain& f) { return f.settings_; }
};

}  // namespace tolva
