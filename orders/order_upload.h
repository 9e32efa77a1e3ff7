#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orders/order_names.h"
#include "platform/string_list.h"
#include "server/run_context.h"
#include "server/tolva_order_classes.h"

namespace tolva {

// One order file's way: loaded from the upload directory, posted, and moved
// to the archive under a time-stamped name (or renamed in place when it failed).
class OrderUpload {
 public:
  explicit OrderUpload(const RunContext& context) : context_(context) {}

  // The order file in hand, replacing the one before, in the settled state
  // that orders/order_settle.h found it in.
  void LoadSettledFile(const std::string& file_name, const FileState& settled);
  // As LoadSettledFile after one look, for a file the client set aside
  // itself (so not being written); raises EFileBusy for a file that is
  // being written nonetheless and EFileUnusable for one that never can be used.
  void LoadSetAsideFile(const std::string& file_name);
  std::unique_ptr<TUpResult> UploadOrder(const TUpData& up_data);
  // The upload's fields as the form body that UploadOrder posts, in one
  // buffer: the login, "lineN=" for each line that is not empty, then
  // dealerordernumber, checksum1 and checksum2.
  std::string BuildUploadBody(const TUpData& up_data) const;
  // What the archive step did with an order file.
  struct Archived {
    std::unique_ptr<TCommonResult> result;  // ResultCode 1: archived
    // The file was no longer what was sent: the bytes sent are in the
    // archive under archive_name, the file stays where it is.
    bool changed_after_sending = false;
  };
  // Archives file_name under archive_name (chosen by FreeArchiveName, and
  // recorded before the call), or under the first free name after it. The
  // archive holds exactly the bytes that were sent.
  // With sync_renamed false a rename syncs no directory: the caller does,
  // once for the run's moves.
  Archived MoveToArchive(const std::string& file_name, const std::string& archive_name, bool sync_renamed);
  // The first free name in the archive for the time-stamped form of order_name.
  std::string FreeArchiveName(const std::string& order_name);
  // The first free name in the upload directory for file_name set aside.
  std::string FreeSetAsideName(const std::string& file_name);
  // Renames file_name to new_name in the upload directory, never replacing:
  // the name it got (new_name, or the first free one after it), or nothing
  // when it keeps its name.
  std::optional<std::string> RenameInUploadDir(const std::string& file_name, const std::string& new_name);
  std::string GetTimestampedName(const std::string& file_name);
  // Renames file_name in the upload directory to its time-stamped name (or a
  // further one, never replacing a file); the name it got, or nothing when it
  // kept its name.
  std::optional<std::string> SetAside(const std::string& file_name);
  // The number posted for an order file: its name before the extension, less
  // the selector ("_A"), as a text (NarrowText).
  std::string GetDealerOrderNumber(const std::string& file_name) const;

  const TUpData* UpData() const { return up_data_.get(); }
  void ReleaseUpData() { up_data_.reset(); }

 private:
  template <class Add>
  void AddUploadFields(const TUpData& up_data, Add& add) const;

  RunContext context_;
  std::unique_ptr<TUpData> up_data_;
};



}  // namespace tolva
