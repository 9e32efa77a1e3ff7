#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "app/run_result.h"
#include "platform/env.h"

namespace tolva {

// What a monitor needs to know about the last run.
struct RunStatus {
  std::tm start{};  // local times, as Env::LocalTimeNow gives them
  std::tm end{};
  int exit_status = 0;
  bool watch = false;  // made by a watching client (--watch)
  RunResult run;  // the counts of the summary, the failed item and the first error
};

// The status as a small JSON document, one member a line. Texts are escaped
// so that any bytes give valid JSON: '"', '\', control bytes and DEL as JSON
// escapes; bytes that form valid UTF-8 pass as they are; every other byte
// (an 8-bit code page's letter) as \u00XX, its Latin-1 reading.
std::string StatusDocument(const RunStatus& status);

// A status document read back, for --status: the times as seconds since
// 1970 and as written.
struct StatusRead {
  int64_t start_unix = 0;
  int64_t end_unix = 0;
  std::string start;
  std::string end;
  int exit_status = 0;
  bool watch = false;
  RunResult run;
};

// nullopt for a text that is no status document: cut short, garbled, or a
// member of another kind than StatusDocument writes, or one of the times,
// "exit_status" or "failed" missing. Members that an earlier release did not
// write are empty; a set-aside name of no kind is taken as refused, as such
// a release meant it.
std::optional<StatusRead> ParseStatusDocument(std::string_view text);

// Writes the document to path so that a reader only ever sees a whole one:
// under a temporary name beside it, synced, then renamed over the last one.
// When that fails, the last one is removed too, so that no monitor takes an
// earlier run's outcome for this one's, and EInOutError says
// "Status file "PATH" not written: REASON", followed, when the last one could
// not be removed either, by ". The last one stays: REASON".
void WriteStatusFile(Env* env, const std::string& path, const RunStatus& status);

}  // namespace tolva
