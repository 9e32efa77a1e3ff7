#pragma once

#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/ini_file.h"

namespace tolva {

inline constexpr char kMessageNotFound[] = "Error: Message not found";
inline constexpr char kCatalogueFileName[] = "TolvaMessages.dat";

// The language-keyed catalogue of every text the client writes, read once from
// TolvaMessages.dat beside the executable.
class TTolvaMessages {
 public:
  // Loads exe_dir + "TolvaMessages.dat": a missing file gives an empty catalogue,
  // one that cannot be read raises EFOpenError.
  TTolvaMessages(Env* env, const std::string& exe_dir);
  // From catalogue text already read (tests, fuzzing).
  explicit TTolvaMessages(std::string_view catalogue_text);

  // The text of key in section (the current language when empty), or
  // "Error: Message not found".
  std::string GetMessage(const std::string& key, const std::string& section = "") const;

  void SetLanguage(std::string language) { FLanguage = std::move(language); }
  const std::string& Language() const { return FLanguage; }

 private:
  std::unique_ptr<TMemIniFile> FIniFile;
  std::string FLanguage = "DE";
};

}  // namespace tolva
