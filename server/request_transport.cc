#include "server/request_transport.h"

namespace tolva {

std::string RequestTransport::GetBaseURL() const {
  return std::string(settings_.http.https ? "https://" : "http://") + settings_.host + ":" +
         std::to_string(settings_.port) + "/" + settings_.servlet_path + "/";
}

void RequestTransport::AddLoginParams(TStringList* list, uint8_t index) const {
  if (list == nullptr) return;
  list->Add("username=" + settings_.username);
  list->Add("password=" + settings_.password);
  list->Add("versionnumber=" + settings_.version_number);
  list->Add("expertcode=" + settings_.expert_codes.at(index));
}

TStringList RequestTransport::LoginFields(uint8_t index, std::initializer_list<std::string> extra) const {
  TStringList fields;
  AddLoginParams(&fields, index);
  for (const std::string& field : extra) fields.Add(field);
  return fields;
}

std::string RequestTransport::PostForm(const std::string& endpoint, const TStringList& fields) {
  run_control_.StopIfDue();
  return http_.Post(GetBaseURL() + endpoint, fields.Lines());
}

}  // namespace tolva
