/*
 * Builds the login fields from the settings and posts forms to the server, asking the run control
 * before each post whether the run must stop.
 */
#include "server/request_transport.h"

namespace tolva {

std::string RequestTransport::GetBaseURL() const {
  return BaseURL(settings_);
}

// The settings must neither change nor go away while the returned views are in use.
std::array<RequestTransport::Field, 4> RequestTransport::LoginFieldParts(uint8_t index) const {
  return {{{"username=", settings_.username},
           {"password=", settings_.password},
           {"versionnumber=", settings_.version_number},
           {"expertcode=", settings_.expert_codes.at(index)}}};
}

TStringList RequestTransport::LoginFields(uint8_t index, std::initializer_list<std::string> extra) const {
  TStringList fields;
  for (const Field& field : LoginFieldParts(index)) fields.Add(std::string(field.head) += field.value);
  // Extra fields are added as given, so the caller passes the whole "name=value".
  for (const std::string& field : extra) fields.Add(field);
  return fields;
}

std::string RequestTransport::PostForm(const std::string& endpoint, const TStringList& fields) {
  run_control_.StopIfDue();
  // No slash is put between base URL and endpoint.
  return http_.Post(GetBaseURL() + endpoint, fields.Lines());
}

std::string RequestTransport::PostStreamedForm(const std::string& endpoint, BodySource& body) {
  run_control_.StopIfDue();
  return http_.PostStreamed(GetBaseURL() + endpoint, body);
}

}  // namespace tolva
