#include "platform/application.h"

#include <clocale>
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/errors.h"

namespace tolva {

namespace {

// Nobody may have to close a box: a scheduled run without a logged-on user
// would wait for ever, holding its lock. The run's one event in the system's
// log (platform/event_log.h) carries the same text.
void ReportToPerson(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// One failure on one line: a line break inside a message (the CR LF of a
// socket error) becomes a blank, as in the log.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

TApplication::TApplication(Env* env) : exe_name_(env->ExecutablePath()) {}

void TApplication::Initialize() {
  std::setlocale(LC_ALL, "");
#ifdef _WIN32
  // The texts carry their own line ends ("\r\n" inside a socket error); the
  // C runtime's text mode would add a carriage return before every line feed.
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

std::string TApplication::ExeDir() const { return ExtractFilePath(exe_name_); }

void TApplication::MessageBox(const std::string& text, const std::string& caption) const {
  ReportToPerson(caption + ": " + OneLine(text) + "\n");
}

void TApplication::ShowException(const std::exception& e) const {
  ReportToPerson(std::string("Application Error: ") + ExceptionClassName(e) + ": " + OneLine(e.what()) + "\n");
}

}  // namespace tolva
