#pragma once

#include <cstdint>
#include <string>

#include "platform/string_list.h"

namespace tolva {

// The outcome of one server exchange, or of a step the client did itself.
// ResultCode non-zero means success; SourceFlag 1 marks a failure that the
// client detected itself.
class TServerResult {
 public:
  TServerResult() = default;
  virtual ~TServerResult() = default;
  TServerResult(const TServerResult&) = delete;
  TServerResult& operator=(const TServerResult&) = delete;

  // Fills the record from a response text; replaces Values on every call.
  virtual void ParseResponse(const std::string& text) = 0;

  std::string ResultMessage;
  uint8_t ResultCode = 0;
  TStringList Values;
  uint8_t SourceFlag = 0;
};

// The generic outcome: confirmations, saving and moving of files.
class TCommonResult : public TServerResult {
 public:
  void ParseResponse(const std::string& text) override;
};

}  // namespace tolva
