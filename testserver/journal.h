#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "testserver/form_fields.h"

namespace tolva::testserver {

// One request as the journal records it.
struct JournalEntry {
  std::string time;                     // UTC, "2008-03-15T14:05:09.123Z"
  long long seq = 0;                    // number of the request since the server started
  std::optional<std::string> endpoint;  // endpoint name; none for an unknown path
  int count = 0;                        // number of the request at its endpoint
  long long connection = 0;             // number of the TCP connection it came on; 0: none
  std::string method;
  std::string path;
  Fields fields;
  int status = 200;
  std::optional<std::string> fault;  // name of the fault switch that hit it
  std::string answer;                // the body sent; for storedrop the body prepared
};

// A JSON string: bytes are taken as Latin-1; control characters and the
// bytes from 127 up are written as \u0000 to \u00ff (CR, LF, tab as \r \n \t).
std::string JsonString(std::string_view bytes);

// One line of JSON without the line break, the field "password" masked:
// {"time":...,"seq":1,"endpoint":"upload","count":1,"connection":1,"method":"POST",
//  "path":"/tolva/upload","fields":[["username","u"],["password","***"],...],
//  "status":200,"fault":null,"answer":"resultcode=1\r\n..."}
std::string FormatJournalLine(const JournalEntry& entry);

// The current time in the journal's format.
std::string JournalTimeNow();

// Appends one line per request and flushes it at once.
class Journal {
 public:
  // Opens (creates) the file for appending; throws std::runtime_error.
  explicit Journal(const std::string& path);
  void Append(const JournalEntry& entry);

 private:
  std::ofstream out_;
};

}  // namespace tolva::testserver
