#pragma once

#include <exception>
#include <string>

#include "platform/errors.h"

namespace tolva {

class TServerResult;

// A failure message on one line: every CR directly followed by LF becomes two
// spaces, so the length does not change; a lone CR or LF stays.
std::string FlattenMessage(const std::string& text);

// The one way a failure the client caught becomes a record: code 0, the
// source flag (1: the client found it), and message on one line, every CR or
// LF that FlattenMessage leaves turned into a space. The message never passes
// through the answer parser, so no text in it can set another field.
void SetLocalFailure(TServerResult& record, const std::string& message, uint8_t source_flag = 1);

// The one way a request's failure is caught: step runs, and a failure it
// raises goes to on_failure, which records it. ERunStopped passes, since a
// stop ends the run and not only the request.
template <class Step, class OnFailure>
void CatchFailure(Step&& step, OnFailure&& on_failure) {
  try {
    step();
  } catch (const ERunStopped&) {
    throw;
  } catch (const std::exception& e) {
    on_failure(e);
  }
}

}  // namespace tolva
