#pragma once

#include <string>

namespace tolva {

class TServerResult;

// A failure message on one line: every CR directly followed by LF becomes two
// spaces, so the length does not change; a lone CR or LF stays.
std::string FlattenMessage(const std::string& text);

// Marks record as a failure the client found itself (no usable answer from
// the server): code 0, source flag 1, and message on one line, every CR or LF
// that FlattenMessage leaves turned into a space. The message never passes
// through the answer parser, so no text in it can set another field.
void SetLocalFailure(TServerResult& record, const std::string& message);

}  // namespace tolva
