/*
 * Parses the catalogue into an INI store at construction; lookups then query that store and do not
 * reopen the file.
 */
#include "messages/tolva_messages.h"

#include "platform/text_encoding.h"
#include "platform/text_file.h"

namespace tolva {

TTolvaMessages::TTolvaMessages(Env* env, const std::string& exe_dir) {
  // Joined without a separator, so exe_dir must already end with one.
  std::string path = exe_dir + kCatalogueFileName;
  if (!env->FileExists(path)) {
    // An empty store keeps FIniFile non-null, which GetMessage relies on when it dereferences it
    // unchecked.
    FIniFile = std::make_unique<TMemIniFile>();
    return;
  }
  FIniFile = std::make_unique<TMemIniFile>(NarrowText(ReadTextFile(env, path)));
}

TTolvaMessages::TTolvaMessages(std::string_view catalogue_text)
    : FIniFile(std::make_unique<TMemIniFile>(catalogue_text)) {}

std::string TTolvaMessages::GetMessage(const std::string& key, const std::string& section) const {
  return FIniFile->ReadString(section.empty() ? FLanguage : section, key, kMessageNotFound);
}

}  // namespace tolva
