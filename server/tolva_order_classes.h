#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"
#include "server/tolva_classes.h"

namespace tolva {

// One order file as loaded for upload, with the two check values sent with it.
class TUpData {
 public:
  // Loads file_path, refusing a file that another process holds open for
  // writing; raises EFOpenError naming the path.
  TUpData(Env* env, const std::string& file_path);
  // From content already read (tests, fuzzing, benchmarks).
  static TUpData FromContent(std::string_view content);

  // The number of lines of non-zero length.
  int32_t CountLines() const;
  // The last 8 characters of the trimmed last non-blank line, right-aligned in
  // 8; empty without such a line.
  std::string GetChecksum2() const;

  std::string DealerOrderNumber;
  std::vector<std::string> Lines;
  int32_t LineCount = 0;
  std::string Checksum2;

 private:
  explicit TUpData(std::string_view content);
};

// The answer to an order upload.
class TUpResult : public TServerResult {
 public:
  // Raises EConvertError when systemordernumber is present but not an integer.
  void ParseResponse(std::string text) override;
  int32_t SystemOrderNumber = 0;
  // Set when the upload failed before any byte of it reached the server.
  bool RequestNeverSent = false;
};

// The answer to a request for the next system order number.
class TSONResult : public TServerResult {
 public:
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
  TOCResult() : TDocumentResult(ComparedTextRule::kLast15BeforeBlanks) {}
  void ParseResponse(std::string text) override;
};

}  // namespace tolva
