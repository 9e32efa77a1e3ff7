#include "messages/tolva_log.h"

#include "messages/tolva_messages.h"
#include "platform/datetime.h"
#include "platform/errors.h"

namespace tolva {

std::unique_ptr<TTolvaLog> TolvaLog;

namespace {
const char* const kLevelPrefix[3] = {"", "I:", "E:"};
}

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
  std::string message = (append ? text : argument) + ' ' + (append ? argument : text);
  line += message;
  line += "\r\n";
  if (level >= 2) error_texts_.push_back(std::move(message));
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
