#pragma once

#include "app/tolva_main.h"

namespace tolva {

// Reads and sets the form's private settings in tests.
struct FormTestAccess {
  static std::string& UploadDir(TfrmTolvaMain& f) { return f.FUploadDir; }
  static std::string& DownloadDir(TfrmTolvaMain& f) { return f.FDownloadDir; }
  static std::string& MoveDir(TfrmTolvaMain& f) { return f.FMoveDir; }
  static std::string& Host(TfrmTolvaMain& f) { return f.FHost; }
  static uint16_t& Port(TfrmTolvaMain& f) { return f.FPort; }
  static std::string& ServletPath(TfrmTolvaMain& f) { return f.FServletPath; }
  static std::string& Username(TfrmTolvaMain& f) { return f.FUsername; }
  static std::string& Password(TfrmTolvaMain& f) { return f.FPassword; }
  static std::string& Lang(TfrmTolvaMain& f) { return f.FLang; }
  static std::string& PromoPrefix(TfrmTolvaMain& f) { return f.FPromoPrefix; }
  static std::string& DNPrefix(TfrmTolvaMain& f) { return f.FDNPrefix; }
  static TExCodeArray& ExpertCodes(TfrmTolvaMain& f) { return f.FExpertCodes; }
  static HttpSettings& Http(TfrmTolvaMain& f) { return f.FHttpSettings; }
};

}  // namespace tolva
