#pragma once

#include <string>

namespace tolva {

// A failure message on one line: every CR directly followed by LF becomes two
// spaces, so the length does not change; a lone CR or LF stays.
std::string FlattenMessage(const std::string& text);

// The answer the client writes itself when it has none from the server; it
// parses into a failure with code 0, source flag 1 and message as its text.
// message must hold no line break, which would end the message line early.
std::string LocalFailureResponse(const std::string& message);

}  // namespace tolva
