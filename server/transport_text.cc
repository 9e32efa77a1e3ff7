/*
 * Puts a failure message on one line and stores it as a record's failed outcome, leaving the
 * record's Values untouched.
 */
#include "server/transport_text.h"

#include "server/tolva_classes.h"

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

void SetLocalFailure(TServerResult& record, const std::string& message, uint8_t source_flag) {
  std::string line = FlattenMessage(message);
  // FlattenMessage replaces only CR LF pairs; a lone break, as in "a\nb", becomes a space here.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  record.ResultCode = 0;
  record.SourceFlag = source_flag;
  record.ResultMessage = std::move(line);
}

}  // namespace tolva
