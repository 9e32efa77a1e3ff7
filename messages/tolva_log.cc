#include "messages/tolva_log.h"

#include <cerrno>

#include "messages/tolva_messages.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "platform/event_log.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// True when text starts as the part of an escape after its backslash does:
// "x" and two hex digits (of either case) of a control byte.
bool ReadsAsEscapeTail(std::string_view text) {
  if (text.size() < 3 || text[0] != 'x') return false;
  int high = HexDigitValue(text[1]), low = HexDigitValue(text[2]);
  return high >= 0 && low >= 0 && IsControlByte(static_cast<unsigned char>(high * 16 + low));
}

// An argument comes from file names and server texts, so it must not be able
// to break or forge a line: every control byte (0x00-0x1F, 0x7F) shows as
// \xHH. A backslash is data, as in every Windows path, and passes as it is;
// only the backslashes right before an escape, or before text that reads as
// one, are doubled, so that the form reads back to the very bytes: there an
// odd run of backslashes ends in an escape, an even one does not.
std::string EscapedArgument(std::string_view argument) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(argument.size());
  size_t backslashes = 0;  // the run of them just passed
  for (size_t i = 0; i < argument.size(); ++i) {
    const char c = argument[i];
    if (c == '\\') {
      shown += c;
      ++backslashes;
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool control = IsControlByte(byte);
    if (control || ReadsAsEscapeTail(argument.substr(i))) shown.append(backslashes, '\\');
    backslashes = 0;
    if (control) {
      shown += "\\x";
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

// The length of the UTF-8 sequence that starts text, or 0 when none does.
size_t Utf8SequenceLength(std::string_view text) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Code points a terminal acts on although the log file may hold them: the C1
// controls (U+0080 to U+009F, among them CSI) and the bidirectional overrides
// and isolates (U+202A to U+202E, U+2066 to U+2069), which reorder what
// follows on the line.
bool TerminalActsOn(std::string_view sequence) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (sequence.size() == 2) return byte(0) == 0xC2 && byte(1) <= 0x9F;
  if (sequence.size() != 3 || byte(0) != 0xE2) return false;
  return (byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) ||
         (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);
}

// The line as a terminal may be shown it: such code points, and any byte
// 0x80 to 0x9F outside a UTF-8 sequence (a C1 control to an 8-bit terminal),
// show as \xHH per byte. The line's C0 controls are escaped already.
std::string ForTerminal(std::string_view line) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(line.size());
  const auto escape = [&](std::string_view bytes) {
    for (unsigned char byte : bytes) {
      shown += "\\x";
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0xF];
    }
  };
  for (size_t i = 0; i < line.size();) {
    const unsigned char byte = static_cast<unsigned char>(line[i]);
    const size_t length = byte < 0x80 ? 1 : Utf8SequenceLength(line.substr(i));
    if (length == 0) {
      if (byte <= 0x9F) {
        escape(line.substr(i, 1));
      } else {
        shown += line[i];
      }
      ++i;
      continue;
    }
    const std::string_view sequence = line.substr(i, length);
    if (TerminalActsOn(sequence)) {
      escape(sequence);
    } else {
      shown += sequence;
    }
    i += length;
  }
  return shown;
}

}  // namespace

std::string RunLockName(const std::string& log_path) { return log_path + ".lock"; }

// The holder's own line, as CreateLockedFile wrote it. A holder writes it a
// moment after taking the lock, and until then the file is empty or still
// names the run before; so it is read after such a moment, and again while
// empty. Empty when none comes or it cannot be read.
std::string RunLockHolder(Env* env, const std::string& lock_name) {
  constexpr int kLooks = 5;
  constexpr double kMomentSeconds = 0.02;
  for (int look = 0; look < kLooks; ++look) {
    env->Sleep(kMomentSeconds);
    try {
      std::string holder = env->OpenHeld(lock_name, ShareMode::kShared, Links::kRefuse)->ReadAll();
      holder = holder.substr(0, holder.find_first_of("\r\n"));
      if (holder.starts_with("process ")) return holder;
    } catch (const EFileError&) {
      return std::string();
    }
  }
  return std::string();
}

std::string HeldLogName(const std::string& log_path) {
  const size_t name_start = log_path.size() - ExtractFileName(log_path).size();
  const size_t dot = log_path.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot <= name_start) return log_path + "-held";
  return log_path.substr(0, dot) + "-held" + log_path.substr(dot);
}

TTolvaLog::TTolvaLog(Env* env, const TTolvaMessages& catalogue, WritableFile* echo)
    : env_(env), catalogue_(catalogue), echo_(echo) {}

void TTolvaLog::Open(const std::string& path, int keep) {
  FStream.reset();
  run_lock_.reset();
  FFileName = path;
  rotation_failure_.clear();
  start_refused_ = false;
  // A name that ends in a delimiter is a directory's, and its lock would be
  // a hidden file in it.
  if (ExtractFileName(path).empty()) throw EFCreateError(ErrnoFailure(FileAction::kCreate, EISDIR, path));
  TakeRunLock();
  try {
    OpenFile(keep);
  } catch (const EFileBusy& held) {
    // The run lock is the log's, so a run on the held log still keeps a
    // second run out; the next run tries the log first again.
    FStream.reset();
    FFileName = HeldLogName(path);
    rotation_failure_.clear();
    try {
      OpenFile(keep);
    } catch (const EFileBusy&) {
      throw held;
    }
    const std::string why = std::string(held.what()) + ". This run writes its entries to \"" +
                            PathText(FFileName) + "\"; a later run goes back to the log.";
    WriteHeldNote(why);
    ReportSystemEvent(SystemEvent::kLogHeld, "TolvaClient: " + why);
  }
}

void TTolvaLog::OpenFile(int keep) {
  try {
    KeepEarlierLogs(keep);
  } catch (const EInOutError& e) {
    // A viewer that holds the log without delete sharing (Windows) keeps it
    // from being renamed: this run writes on, a later one rotates.
    rotation_failure_ = e.what();
    FStream = env_->AppendFile(FFileName);
    return;
  }
  FStream = env_->CreateFile(FFileName);
}

// Written before the settings name the language, so in the client's own
// words, as the lock's refusal is.
void TTolvaLog::WriteHeldNote(const std::string& text) {
  const std::string line = "I:-1-[" + TimeText() + "]" + EscapedArgument(text) + "\r\n";
  FStream->Append(line);
  Echo(line);
}

// The refusal's text is fixed here rather than in the catalogue: the log is
// opened before the settings name the language.
void TTolvaLog::TakeRunLock() {
  const std::string lock_name = RunLockName(FFileName);
  try {
    run_lock_ = env_->CreateLockedFile(lock_name);
  } catch (const EFileBusy& e) {
    const std::string holder = RunLockHolder(env_, lock_name);
    start_refused_ = true;
    throw EFCreateError(FileFailure{
        FileAction::kCreate, FFileName, "", e.failure().error_number,
        "Another run of the client is in progress and holds its lock file \"" + PathText(lock_name) + "\"" +
            (holder.empty() ? "" : ": " + holder)});
  }
}

void TTolvaLog::KeepEarlierLogs(int keep) {
  for (int n = keep - 1; n >= 0; --n) {
    const std::string from = n == 0 ? FFileName : KeptName(n);
    if (env_->FileExists(from)) env_->RenameFile(from, KeptName(n + 1));
  }
}

void TTolvaLog::WriteEntry(LogLevel level, const std::string& key, const std::string& argument,
                           bool append, uint8_t code) {
  std::string line;
  if (level != LogLevel::kPlain) {
    line += level == LogLevel::kInfo ? "I:" : "E:";
    line += '-';
    line += std::to_string(code);
    line += "-[";
    line += TimeText();
    line += "]";
  }
  std::string text = catalogue_.GetMessage(key);
  std::string shown = EscapedArgument(argument);
  std::string message = (append ? text : shown) + ' ' + (append ? shown : text);
  line += message;
  line += "\r\n";
  if (level == LogLevel::kError) error_texts_.push_back(std::move(message));
  try {
    if (!FStream) throw EWriteError("Stream write error \"" + FFileName + "\". The run log is not open");
    FStream->Append(line);
  } catch (const EWriteError& e) {
    std::string what = catalogue_.GetMessage("ErrLogWrite");
    throw EWriteError(what + " " + e.what());
  }
  Echo(line);
}

void TTolvaLog::Echo(std::string_view line) {
  if (echo_ == nullptr) return;
  line.remove_suffix(2);  // a terminal ends its lines with LF alone
  try {
    echo_->Append(ForTerminal(line) + "\n");
  } catch (const EWriteError&) {
    // A terminal that went away must not end the run; the log goes on alone.
    echo_ = nullptr;
  }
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
    if (FStream) FStream->Append("\r\n");
  } catch (const EWriteError&) {
    // A blank line that does not reach the file costs the reader nothing.
  }
  Echo("\r\n");
}

}  // namespace tolva
