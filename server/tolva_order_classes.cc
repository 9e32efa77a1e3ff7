#include "server/tolva_order_classes.h"

#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

constexpr size_t kCheckTextLength = 8;

// A writer that uses no lock is seen only by its traces: the file is no
// longer as it was when it settled, or it changed while it was read.
void RequireUnchanged(const std::string& file_path, const FileState& settled, const FileState& before,
                      const FileState& after) {
  auto busy = [&](const std::string& why) {
    throw EFileBusy(FileFailure{FileAction::kOpen, file_path, "", 0, why + " It may still be being written."});
  };
  if (before != settled) busy("It changed after it had settled.");
  if (after != before) busy("It changed while it was read.");
}

}  // namespace

// Reads the whole file while others may read it but not write it, and puts it
// on disk: the archive step later only renames it, and its sync then costs
// nothing in the moment after the server's answer. The hold ends as soon as
// the content is in memory.
TUpData::Loaded TUpData::ReadOrderFile(Env* env, const std::string& file_path, const FileState& settled,
                                       int64_t max_bytes) {
  std::unique_ptr<HeldFile> held = env->OpenHeld(file_path, ShareMode::kDenyWrite, Links::kRefuse);
  FileState before = held->State();
  // Refused before a byte is read, so that no order can exhaust the memory.
  if (max_bytes > 0 && before.size > max_bytes)
    throw EFileTooLarge("The order file \"" + PathText(file_path) + "\" has " + std::to_string(before.size) +
                        " bytes, more than the " + std::to_string(max_bytes) + " of MaxOrderFileBytes.");
  Loaded loaded{held->ReadAll(), {}, false};
  loaded.state = held->State();
  RequireUnchanged(file_path, settled, before, loaded.state);
  // The lines after a NUL byte would be left out of what is sent.
  if (loaded.content.find('\0') != std::string::npos)
    throw EFileUnusable("The order file \"" + PathText(file_path) + "\" contains a NUL byte.");
  try {
    held->Sync();
    loaded.synced = true;
  } catch (const EInOutError&) {
    // The archive step syncs it then, and fails there if it still cannot.
  }
  return loaded;
}

TUpData::TUpData(Env* env, const std::string& file_path, const FileState& settled, int64_t max_bytes)
    : TUpData(ReadOrderFile(env, file_path, settled, max_bytes)) {}

TUpData::TUpData(Loaded loaded) : TUpData(std::move(loaded.content)) {
  if (loaded.synced) synced_state_ = loaded.state;
}

TUpData::TUpData(std::string content)
    : content_(std::move(content)), content_size_(content_.size()), content_hash_(ContentHash(content_)) {
  LineCount = CountLines();
  Checksum2 = GetChecksum2();
}

TUpData TUpData::FromContent(std::string_view content) { return TUpData(std::string(content)); }

bool TUpData::IsOnDiskAs(const FileState& state) const { return synced_state_ && *synced_state_ == state; }

int32_t TUpData::CountLines() const {
  int32_t count = 0;
  for (std::string_view line : Lines()) {
    if (!line.empty()) ++count;
  }
  return count;
}

std::string TUpData::GetChecksum2() const {
  // The lines are found front to back: the trailer is the last non-blank one.
  std::string_view last;
  for (std::string_view line : Lines()) {
    if (!TrimRightView(line).empty()) last = line;
  }
  const std::string trailer = Trim(last);
  if (trailer.empty()) return {};
  if (trailer.size() > kCheckTextLength) return trailer.substr(trailer.size() - kCheckTextLength);
  return std::string(kCheckTextLength - trailer.size(), ' ') + trailer;
}

void TUpResult::ParseResponse(std::string text) {
  // An answer that cannot be read is no refusal: the order went out, and
  // whether the server took it is unknown.
  if (!ParseHead(std::move(text))) {
    UploadFate = Fate::kUnknown;
    return;
  }
  // An answer without the number gives 0; one that is not an integer raises.
  const std::string_view number = Values.Values("systemordernumber");
  SystemOrderNumber = number.empty() ? 0 : StrToInt(Trim(number));
}

bool TSONResult::ReadInsideHead() {
  std::optional<int32_t> number = IntValue("systemordernumber");
  if (!number) return false;
  SystemOrderNumber = *number;
  return true;
}

void TSONResult::ParseResponse(std::string text) { ParseHead(std::move(text)); }

void TOCResult::ParseResponse(std::string text) {
  if (!ParseSucceededHead(std::move(text))) return;
  if (!ReadLineCount()) {
    FailWith("ErrParseResponse");
    return;
  }
  CollectLines();
  VerifyChecksum(Values.Values("checksum2"));
}

}  // namespace tolva
