#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/string_list.h"
#include "server/document_lines.h"

namespace tolva {

class TTolvaMessages;

// The outcome of one server exchange, or of a step the client did itself.
// ResultCode non-zero means success; SourceFlag 1 marks a failure that the
// client detected itself.
class TServerResult {
 public:
  // Failures the record finds itself carry catalogue's texts (not owned).
  explicit TServerResult(const TTolvaMessages& catalogue) : catalogue_(&catalogue) {}
  virtual ~TServerResult() = default;
  TServerResult(const TServerResult&) = delete;
  TServerResult& operator=(const TServerResult&) = delete;

  // Fills the record from a response text, which Values takes over; replaces
  // Values on every call.
  virtual void ParseResponse(std::string text) = 0;

  // True for a success: a result code other than 0.
  bool ok() const { return ResultCode != 0; }

  std::string ResultMessage;
  uint8_t ResultCode = 0;
  TNameValueText Values;
  uint8_t SourceFlag = 0;

 protected:
  // The steps every parse begins with: Values, resultcode, sourceflag (only
  // for a failure code) and resultmessage. False when a conversion failed; the
  // record then carries ErrParseResponse and the parse must end.
  bool ParseHead(std::string text);
  // Read between the result code and the source flag; false fails the head.
  virtual bool ReadInsideHead() { return true; }

  // Marks the record as a failure the client found, with the catalogue text.
  void FailWith(const char* message_key);
  // The integer conversion of the named value, trimmed or as received.
  std::optional<int32_t> TrimmedIntValue(const char* name) const;
  std::optional<int32_t> IntValue(const char* name) const;

 private:
  const TTolvaMessages* catalogue_;
};

// The generic outcome: confirmations, saving and moving of files.
class TCommonResult : public TServerResult {
 public:
  using TServerResult::TServerResult;
  void ParseResponse(std::string text) override;
};

// What the three document classes share: a document of numbered lines that
// checksum1 announces and checksum2 tests. Only the part of the last line that
// is compared with the check text differs between them.
class TDocumentResult : public TServerResult {
 public:
  // Stores check_text in Checksum2 and tests the last non-empty line against
  // it; a mismatch, or no such line, fails the record with ErrChecksum.
  void VerifyChecksum(std::string_view check_text);

  int32_t LineCount = 0;
  std::string Checksum2;
  TDocumentLines Lines;

 protected:
  enum class ComparedTextRule {
    kLast15AsReceived,    // the last 15 characters, blanks included
    kLast15BeforeBlanks,  // as above, but trailing blanks are cut off afterwards
  };
  TDocumentResult(const TTolvaMessages& catalogue, ComparedTextRule rule) : TServerResult(catalogue), rule_(rule) {}

  // The head; true only when it succeeded with a success code.
  bool ParseSucceededHead(std::string text);
  // checksum1, trimmed, into LineCount. A count beyond the lines of the text
  // cannot describe a document the answer carries and fails like a text that
  // is no integer; LineCount then keeps its value.
  bool ReadLineCount();
  // Replaces Lines by line1 ... line<LineCount>, views into Values; a
  // missing line is empty.
  void CollectLines();

 private:
  std::string_view ComparedText(std::string_view line) const;

  ComparedTextRule rule_;
};

}  // namespace tolva
