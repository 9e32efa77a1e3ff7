#include "server/transport_text.h"

namespace tolva {

std::string FlattenMessage(const std::string& text) {
  std::string flat = text;
  for (size_t i = 0; i + 1 < flat.size(); ++i) {
    if (flat[i] == '\r' && flat[i + 1] == '\n') {
      flat[i] = ' ';
      flat[i + 1] = ' ';
      ++i;
    }
  }
  return flat;
}

std::string LocalFailureResponse(const std::string& message) {
  return "resultcode=0\r\nresultmessage=" + message + "\r\nsourceflag=1";
}

}  // namespace tolva
