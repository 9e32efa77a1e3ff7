#include "messages/tolva_log.h"

#include "messages/tolva_messages.h"
#include "platform/datetime.h"
#include "platform/errors.h"

namespace tolva {

std::unique_ptr<TTolvaLog> TolvaLog;

namespace {

const char* const kLevelPrefix[3] = {"", "I:", "E:"};

// An argument comes from file names and server texts, so it must not be able
// to break or forge a line: CR, LF and tab show as \r, \n, \t, every other
// control byte (0x00-0x1F, 0x7F) as \xHH, and a backslash as \\, which keeps
// the form unambiguous. Every other byte passes as it is.
std::string EscapedArgument(std::string_view argument) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(argument.size());
  for (char c : argument) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': shown += "\\\\"; break;
      case '\r': shown += "\\r"; break;
      case '\n': shown += "\\n"; break;
      case '\t': shown += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          shown += "\\x";
          shown += kHexDigits[byte >> 4];
          shown += kHexDigits[byte & 0xF];
        } else {
          shown += c;
        }
    }
  }
  return shown;
}

}  // namespace

TTolvaLog::TTolvaLog(Env* env, const std::string& exe_dir, const std::string& name) : env_(env) {
  SetFileName(exe_dir, name);
  FStream = env_->CreateLockedFile(FFileName);
}

void TTolvaLog::SetFileName(const std::string& exe_dir, const std::string& name) {
  FFileName = exe_dir + name;
}

void TTolvaLog::WriteEntry(uint8_t level, const std::string& key, const std::string& argument,
                           bool append, uint8_t code) {
  std::string line;
  if (level != 0) {
    line += kLevelPrefix[level < 3 ? level : 2];
    line += "-" + std::to_string(code) + "-";
    line += "[";
    line += TimeText();
    line += "]";
  }
  std::string text = TolvaMessages ? TolvaMessages->GetMessage(key) : kMessageNotFound;
  std::string shown = EscapedArgument(argument);
  line += append ? text : shown;
  line += ' ';
  line += append ? shown : text;
  line += "\r\n";
  FStream->Append(line);
}

const std::string& TTolvaLog::TimeText() {
  std::tm now = env_->LocalTimeNow();
  bool same_second = !time_text_.empty() && now.tm_sec == time_of_text_.tm_sec &&
                     now.tm_min == time_of_text_.tm_min && now.tm_hour == time_of_text_.tm_hour &&
                     now.tm_mday == time_of_text_.tm_mday && now.tm_mon == time_of_text_.tm_mon &&
                     now.tm_year == time_of_text_.tm_year;
  if (!same_second) {
    time_of_text_ = now;
    time_text_ = FormatLogDateTime(now);
  }
  return time_text_;
}

void TTolvaLog::WriteBlankLine() {
  try {
    FStream->Append("\r\n");
  } catch (const EWriteError&) {
    // A blank line that does not reach the file costs the reader nothing.
  }
}

}  // namespace tolva
