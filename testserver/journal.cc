#include "testserver/journal.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace tolva::testserver {

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // The escape takes six characters and the closing null, seven in all.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string FormatJournalLine(const JournalEntry& entry) {
  std::string line = "{\"time\":" + JsonString(entry.time);
  line += ",\"seq\":" + std::to_string(entry.seq);
  line += ",\"endpoint\":" + (entry.endpoint ? JsonString(*entry.endpoint) : "null");
  line += ",\"count\":" + std::to_string(entry.count);
  line += ",\"connection\":" + std::to_string(entry.connection);
  line += ",\"method\":" + JsonString(entry.method);
  line += ",\"path\":" + JsonString(entry.path);
  line += ",\"fields\":[";
  for (size_t i = 0; i < entry.fields.size(); ++i) {
    const Field& field = entry.fields[i];
    if (i > 0) line += ",";
    line += '[';
    line += JsonString(field.name) + "," + JsonString(field.name == "password" ? "***" : field.value) + "]";
  }
  line += "],\"status\":" + std::to_string(entry.status);
  line += ",\"fault\":" + (entry.fault ? JsonString(*entry.fault) : "null");
  line += ",\"answer\":" + JsonString(entry.answer) + "}";
  return line;
}

std::string JournalTimeNow() {
  using namespace std::chrono;
  system_clock::time_point now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  long long millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // Zeroed so that the fields printed below are defined even if gmtime returns null.
  std::tm utc{};
  // std::gmtime shares one buffer; the journal is written under the server's lock.
  if (const std::tm* t = std::gmtime(&seconds)) utc = *t;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return buf;
}

// Append mode keeps the entries of earlier runs, and binary mode keeps each line break a single \n
// on every platform.
Journal::Journal(const std::string& path) : out_(path, std::ios::binary | std::ios::app) {
  if (!out_) throw std::runtime_error("cannot open journal " + path);
}

void Journal::Append(const JournalEntry& entry) {
  out_ << FormatJournalLine(entry) << '\n';
  // Without the flush an entry could sit in the buffer while another reader, such as a test
  // polling the file, waits for it.
  out_.flush();
}

}  // namespace tolva::testserver
