#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/strings.h"
#include "server/tolva_classes.h"

namespace tolva {

// One order file as loaded for upload, with the two check values sent with it.
class TUpData {
 public:
  // Loads file_path, which must be a regular file (not a link to one) that no
  // other process is writing, still in the state it settled at (see
  // orders/order_settle.h) and unchanged while it is read. Raises, naming the
  // path: EFileBusy for a file still being written, EFileUnusable for one that
  // can never be taken as it is (also when its content holds a NUL byte, and
  // EFileTooLarge for more than max_bytes, 0 for no limit, before anything is
  // read), and EFOpenError for other failures to open or read it.
  TUpData(Env* env, const std::string& file_path, const FileState& settled, int64_t max_bytes = 0);
  // From content already read (tests, fuzzing, benchmarks).
  static TUpData FromContent(std::string_view content);

  // The number of lines of non-zero length.
  int32_t CountLines() const;
  // The last 8 characters of the trimmed last non-blank line, right-aligned in
  // 8; empty without such a line.
  std::string GetChecksum2() const;
  // True when content is the text this record was loaded from: the same
  // size and ContentHash, which still holds after ReleaseContent.
  bool IsContentOf(std::string_view content) const {
    return content.size() == content_size_ && ContentHash(content) == content_hash_;
  }
  std::string_view Content() const { return content_; }
  // Frees the content once it has been sent, so that the archive step's
  // own read is the only copy in memory; Lines() and Content() are empty then.
  void ReleaseContent() { std::string().swap(content_); }
  // True when the file was loaded from disk, synced, and state shows that
  // nothing wrote to it since.
  bool IsOnDiskAs(const FileState& state) const;

  // The lines of the content, in order: views into the one copy of it held
  // here, valid as long as this record.
  TextLines Lines() const { return TextLines(content_); }

  std::string DealerOrderNumber;
  int32_t LineCount = 0;
  std::string Checksum2;

 private:
  struct Loaded {
    std::string content;
    FileState state;
    bool synced;
  };
  static Loaded ReadOrderFile(Env* env, const std::string& file_path, const FileState& settled, int64_t max_bytes);
  explicit TUpData(Loaded loaded);
  explicit TUpData(std::string content);

  // The order file's content, held once: the lines and the upload read it.
  std::string content_;
  size_t content_size_ = 0;
  uint64_t content_hash_ = 0;
  std::optional<FileState> synced_state_;
};

// The answer to an order upload.
class TUpResult : public TServerResult {
 public:
  using TServerResult::TServerResult;
  // Raises EConvertError when systemordernumber is present but not an integer.
  void ParseResponse(std::string text) override;
  int32_t SystemOrderNumber = 0;

  // What the server can have done with an upload that failed.
  enum class Fate {
    kAnswered,  // its answer (or the client's own failure before posting) tells
    kNotTaken,  // it cannot have the order: nothing reached it, or it answered 503 or 429
    kUnknown,   // it may have the order: the request went out and no readable answer came
  };
  Fate UploadFate = Fate::kAnswered;
};

// The answer to a request for the next system order number.
class TSONResult : public TServerResult {
 public:
  using TServerResult::TServerResult;
  void ParseResponse(std::string text) override;
  int32_t SystemOrderNumber = 0;

 protected:
  // The number is read inside the head, before the source flag, so a failure
  // answer without it ends as the client's own failure.
  bool ReadInsideHead() override;
};

// An order confirmation: numbered lines tested against their check text.
// Its test ignores trailing blanks of the last line.
class TOCResult : public TDocumentResult {
 public:
  explicit TOCResult(const TTolvaMessages& catalogue)
      : TDocumentResult(catalogue, ComparedTextRule::kLast15BeforeBlanks) {}
  void ParseResponse(std::string text) override;
};

}  // namespace tolva
