// Log arguments with arbitrary bytes (file names, server texts): every entry
// is exactly one line in the log and on the echo, the argument's control
// bytes never show raw, the escaped form reads back to the very bytes, and the
// echo shows the line as a terminal may be shown it.
// The input's first byte picks the level, the side of the argument and the
// code; the rest is the argument.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "platform/datetime.h"
#include "platform/env.h"
#include "tests/test_env.h"

namespace {

using namespace tolva::fuzz;

// A file that keeps what it is given in memory.
class MemoryFile : public tolva::WritableFile {
 public:
  explicit MemoryFile(std::string* content) : content_(content) {}
  void Append(std::string_view data) override { content_->append(data); }
  void Sync() override {}
  void Close() override {}

 private:
  std::string* content_;
};

// The log's files in memory, at a clock that stands still.
class MemoryEnv : public tolva::EnvWrapper {
 public:
  MemoryEnv() : EnvWrapper(tolva::Env::Default()) {}
  std::unique_ptr<tolva::WritableFile> CreateFile(const std::string&) override {
    return std::make_unique<MemoryFile>(&log);
  }
  std::unique_ptr<tolva::WritableFile> CreateLockedFile(const std::string&) override {
    return std::make_unique<MemoryFile>(&lock);
  }
  bool FileExists(const std::string&) override { return false; }
  std::tm LocalTimeNow() override { return now; }

  std::tm now = tolva::testing::StandStillTime();
  std::string log, lock;
};

// The control byte that text (after a backslash) escapes; none when it is no escape.
std::optional<char> EscapedControlByte(std::string_view text) {
  if (text.size() < 3 || text[0] != 'x') return std::nullopt;
  int high = reference::HexValue(text[1]), low = reference::HexValue(text[2]);
  if (high < 0 || low < 0) return std::nullopt;
  int value = high * 16 + low;
  if (value >= 0x20 && value != 0x7F) return std::nullopt;  // only control bytes are escaped
  return static_cast<char>(value);
}

// The plain reading of the escaped form; none when it is not one. A run of
// backslashes before an escape's tail stands for half as many when even, and
// ends in the escape when odd; any other backslash is itself.
std::optional<std::string> Unescaped(std::string_view shown) {
  std::string bytes;
  for (size_t i = 0; i < shown.size();) {
    unsigned char c = static_cast<unsigned char>(shown[i]);
    if (c < 0x20 || c == 0x7F) return std::nullopt;  // a raw control byte
    if (c != '\\') {
      bytes += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t end = shown.find_first_not_of('\\', i);
    if (end == std::string_view::npos) end = shown.size();
    const size_t run = end - i;
    std::optional<char> escaped = EscapedControlByte(shown.substr(i + run));
    if (!escaped) {
      bytes.append(run, '\\');
    } else {
      bytes.append(run / 2, '\\');
      if (run % 2 == 1) {
        bytes += *escaped;
        i += 3;
      }
    }
    i += run;
  }
  return bytes;
}

// The bytes of a UTF-8 sequence that starts text: a lead byte C2-DF, E0-EF
// or F0-F4 followed by 1, 2 or 3 bytes 80-BF; 0 when text starts with none.
size_t SequenceLength(std::string_view text) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[i]);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return length;
}

std::string EscapedBytes(std::string_view bytes) {
  std::string out;
  for (unsigned char byte : bytes) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
  }
  return out;
}

// The line as the echo shows it to a terminal: the C1 controls (U+0080 to
// U+009F), the bidirectional overrides (U+202A to U+202E) and isolates
// (U+2066 to U+2069), and any byte 0x80-0x9F outside a UTF-8 sequence show as
// \xHH per byte; everything else passes.
std::string ForTerminal(std::string_view line) {
  static const std::string_view kActedOn[] = {
      "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
      "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
  std::string out;
  while (!line.empty()) {
    const unsigned char byte = static_cast<unsigned char>(line[0]);
    size_t length = byte < 0x80 ? 1 : SequenceLength(line);
    if (length == 0) {
      out += byte <= 0x9F ? EscapedBytes(line.substr(0, 1)) : std::string(line.substr(0, 1));
      line.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = line.substr(0, length);
    bool acted_on = length == 2 && byte == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F;
    for (std::string_view other : kActedOn) acted_on = acted_on || sequence == other;
    out += acted_on ? EscapedBytes(sequence) : std::string(sequence);
    line.remove_prefix(length);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const tolva::TTolvaMessages catalogue = [] {
    std::setlocale(LC_ALL, "C");
    return tolva::TTolvaMessages("[DE]\nKey=TEXT\n");
  }();
  const auto level = static_cast<tolva::LogLevel>(data[0] % 3);
  const bool append = (data[0] & 4) != 0;
  const uint8_t code = data[0];
  const std::string argument(AsText(data + 1, size - 1));

  MemoryEnv env;
  std::string echoed;
  MemoryFile echo(&echoed);
  {
    tolva::TTolvaLog log(&env, catalogue, &echo);
    log.Open("/nowhere/run.log");
    log.WriteEntry(level, "Key", argument, append, code);
    log.WriteBlankLine();
  }

  const std::string head =
      level == tolva::LogLevel::kPlain ? "" : std::string(level == tolva::LogLevel::kInfo ? "I:" : "E:") + "-" + std::to_string(code) + "-[" +
                            tolva::FormatLogDateTime(env.now) + "]";
  const std::string& log = env.log;
  if (log.size() < head.size() + 5 + 4 || log.compare(0, head.size(), head) != 0 ||
      !log.ends_with("\r\n\r\n"))
    Fail("the entry's layout", Quoted(log));
  const std::string line = log.substr(head.size(), log.size() - head.size() - 4);
  for (char c : line) {
    if (c == '\r' || c == '\n') Fail("an entry split into more than one line", Quoted(log));
  }
  const std::string text = append ? "TEXT " : " TEXT";
  const bool text_in_place = append ? line.starts_with(text) : line.ends_with(text);
  if (!text_in_place) Fail("the text's place", Quoted(log));
  const std::string shown = append ? line.substr(text.size()) : line.substr(0, line.size() - text.size());
  std::optional<std::string> read_back = Unescaped(shown);
  if (!read_back) Fail("an argument not in the escaped form", Quoted(shown));
  ExpectEqual(*read_back, argument, "the argument read back from its escaped form");
  ExpectEqual(echoed, ForTerminal(head + line) + "\n\n", "the echo");
  return 0;
}
