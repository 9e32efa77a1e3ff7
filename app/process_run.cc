// The run itself: the upload loop, further confirmations, the optional
// download sections and the summary.
#include <algorithm>

#include "app/tolva_main.h"
#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "platform/strings.h"
#include "server/tolva_order_classes.h"
#include "server/transport_text.h"

namespace tolva {

namespace {

constexpr char kAdditional[] = "additional order confirmations";
constexpr char kPromotionSection[] = "download promotion";
constexpr char kDeliveryNoteSection[] = "download delivery note";

void Entry(uint8_t level, const char* key, const std::string& argument, bool append, uint8_t code) {
  TolvaLog->WriteEntry(level, key, argument, append, code);
}

// "*_" + letter + ".txt", matched ignoring case.
bool MatchesOrderPattern(const std::string& name, const std::string& suffix_letter) {
  std::string ending = "_" + suffix_letter + ".txt";
  return name.size() >= ending.size() && SameText(name.substr(name.size() - ending.size()), ending);
}

// A directory with no other attribute is passed over; anything else is taken
// up as an order file.
bool IsPlainDirectory(const DirEntry& entry) {
  return entry.is_directory && !entry.hidden && !entry.read_only;
}

template <class Download>
void RunDownloadSection(const char* argument, Download download) {
  TolvaLog->WriteBlankLine();
  Entry(1, "StartProc", argument, true, 1);
  download();
  Entry(1, "EndProc", argument, true, 1);
}

}  // namespace

struct RunState {
  uint16_t found = 0;
  int32_t handled = 0;
  int32_t additional = 0;
  bool failed = false;
  std::string failed_item;
  std::unique_ptr<TUpResult> upload;
};

std::vector<DirEntry> TfrmTolvaMain::FindOrderFiles(const std::string& suffix_letter) {
  std::vector<DirEntry> entries = env_->ListDirectory(FUploadDir);
  std::erase_if(entries, [&](const DirEntry& e) { return !MatchesOrderPattern(e.name, suffix_letter); });
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

void TfrmTolvaMain::ProcessRun(const std::string& suffix_letter, uint8_t flags) {
  const bool download_only = (flags & kFlagDownloadOnly) != 0;
  const bool selector_given = suffix_letter != std::string(1, '\0');
  RunState state;
  try {
    if (download_only) {
      Entry(0, "StartOT", "download only", true, 1);
      TolvaLog->WriteBlankLine();
    }
    bool order_files_done = download_only || !selector_given || RunUploadSection(suffix_letter, state);
    if (order_files_done) {
      if (download_only || selector_given) RunAdditionalConfirmations(state);
      if (flags & kFlagPromotions) RunDownloadSection(kPromotionSection, [this] { DownloadPromotions(); });
      if (flags & kFlagDeliveryNotes) RunDownloadSection(kDeliveryNoteSection, [this] { DownloadDeliveryNotes(); });
    }
  } catch (...) {
    WriteSummary(state);
    throw;
  }
  WriteSummary(state);
}

bool TfrmTolvaMain::RunUploadSection(const std::string& suffix_letter, RunState& state) {
  Entry(0, "StartOT", suffix_letter, true, 1);
  TolvaLog->WriteBlankLine();
  // One listing serves both the count for the summary and the loop, so the
  // two cannot disagree when the local system adds files meanwhile.
  std::vector<DirEntry> order_files = FindOrderFiles(suffix_letter);
  state.found = static_cast<uint16_t>(order_files.size());
  for (const DirEntry& entry : order_files) {
    state.failed_item = entry.name;
    if (!IsPlainDirectory(entry) && !ProcessOrderFile(entry.name, state)) return false;
    ++state.handled;
    state.upload.reset();
  }
  return true;
}

bool TfrmTolvaMain::ProcessOrderFile(const std::string& name, RunState& state) {
  Entry(1, "StartProc", name, true, 1);
  auto write_closing = [&] {
    Entry(1, "EndProc", name, true, 1);
    TolvaLog->WriteBlankLine();
  };
  bool done;
  try {
    done = UploadArchiveConfirm(name, state);
  } catch (...) {
    write_closing();
    throw;
  }
  write_closing();
  return done;
}

bool TfrmTolvaMain::UploadArchiveConfirm(const std::string& name, RunState& state) {
  auto fail = [&](const char* key, uint8_t key_code, const TServerResult& record) {
    Entry(2, key, name, false, key_code);
    Entry(2, "ServerMessage", record.ResultMessage, true, record.SourceFlag);
    state.failed = true;
    return false;
  };

  LoadUploadFile(name);
  if (FUpData->LineCount == 0) {
    state.upload = std::make_unique<TUpResult>();
    state.upload->ParseResponse(LocalFailureResponse(TolvaMessages->GetMessage("ErrNoLines")));
  } else {
    state.upload = UploadOrder(*FUpData);
  }
  if (state.upload->ResultCode == 0) return fail("ErrUp", state.upload->SourceFlag, *state.upload);
  Entry(1, "SuccUp", name, false, 1);

  std::unique_ptr<TCommonResult> moved = MoveUploadFile(name);
  if (moved->ResultCode == 0) return fail("ErrSent", 1, *moved);
  Entry(1, "SuccSent", name, false, 1);

  std::unique_ptr<TCommonResult> confirmed = DownloadConfirmation(state.upload->SystemOrderNumber);
  if (confirmed->ResultCode == 0) return fail("ErrDown", confirmed->SourceFlag, *confirmed);
  Entry(1, "SuccDown", name, false, 1);
  Entry(1, "SON", IntToStr(state.upload->SystemOrderNumber), true, 1);
  return true;
}

void TfrmTolvaMain::RunAdditionalConfirmations(RunState& state) {
  Entry(1, "StartProc", kAdditional, true, 1);
  std::unique_ptr<TCommonResult> record = DownloadConfirmation(0);
  while (record->ResultCode != 0) {
    Entry(1, "SuccDown", kAdditional, false, 1);
    Entry(1, "SON", IntToStr(FLastOrderNumber), true, 1);
    ++state.additional;
    ++state.handled;
    record = DownloadConfirmation(0);
  }
  if (!record->ResultMessage.empty()) {
    Entry(2, "ServerMessage", record->ResultMessage, true, record->SourceFlag);
    state.failed = true;
    state.failed_item = kAdditional;
  } else if (state.additional == 0) {
    Entry(1, "No", kAdditional, true, 1);
  }
  Entry(1, "EndProc", kAdditional, true, 1);
}

void TfrmTolvaMain::WriteSummary(RunState& state) {
  state.upload.reset();
  int32_t pending = std::max<int32_t>(0, static_cast<int32_t>(state.found) - state.handled);
  if (state.failed) {
    RenameFailedFile(state.failed_item);
    TolvaLog->WriteBlankLine();
    Entry(0, "OrdPending", IntToStr(pending), false, 1);
    Entry(0, "ErrOn", state.failed_item, true, 1);
  } else {
    TolvaLog->WriteBlankLine();
    Entry(0, "OrdComplete", IntToStr(state.handled), false, 1);
    Entry(0, "NoErr", "", true, 1);
  }
}

}  // namespace tolva
