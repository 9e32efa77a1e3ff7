// How the form addresses the server and heads every request with the login.
#include "app/tolva_main.h"

namespace tolva {

std::string TfrmTolvaMain::GetBaseURL() const {
  return std::string(FHttpSettings.https ? "https://" : "http://") + FHost + ":" +
         std::to_string(FPort) + "/" + FServletPath + "/";
}

void TfrmTolvaMain::AddLoginParams(TStringList* list, uint8_t index) const {
  if (list == nullptr) return;
  list->Add("username=" + FUsername);
  list->Add("password=" + FPassword);
  list->Add("versionnumber=" + FVersionNumber);
  list->Add("expertcode=" + FExpertCodes.at(index));
}

TStringList TfrmTolvaMain::LoginFields(uint8_t index, std::initializer_list<std::string> extra) const {
  TStringList fields;
  AddLoginParams(&fields, index);
  for (const std::string& field : extra) fields.Add(field);
  return fields;
}

std::string TfrmTolvaMain::PostForm(const std::string& endpoint, const TStringList& fields) {
  StopAtSafePoint();
  return IdHTTP->Post(GetBaseURL() + endpoint, fields.Lines());
}

}  // namespace tolva
