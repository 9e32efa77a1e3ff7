#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/strings.h"

namespace tolva {

// The journal is unreadable or not one the client wrote; what() names it.
// Nothing is uploaded while it stands, since it may hold an order the server
// already has.
class EJournalDamaged : public EInOutError {
 public:
  using EInOutError::EInOutError;
  const char* ClassName() const override { return "EJournalDamaged"; }
};

// The orders between their upload and the end of their archive step, kept in
// a small synced file, so that a run killed in between (or one whose archive
// step failed) is completed by a later run instead of sending the order again;
// also the order files that runs keep leaving, so that one left too long is
// told.
// Only one run works at a time (the run lock), so the file has one writer.
class OrderJournal {
 public:
  enum class State {
    kSending,   // recorded before the upload; the answer has not been read
    kAccepted,  // the server accepted it: it is archived, never sent again
    kUnknown,   // set aside because the server may have it (name is the new name)
    kLeft,      // not sent: left under its name, run after run, since `since`
  };
  struct Entry {
    State state = State::kSending;
    std::string name;        // the file's name in the upload directory now
    std::string order_name;  // its order name, under which it was sent
    int64_t size = 0;
    uint64_t hash = 0;       // ContentHash of the content sent
    int32_t system_order_number = 0;
    int64_t since = 0;  // kLeft: when a run first left it, seconds since 1970
    bool operator==(const Entry&) const = default;
    // The entry of an order about to be sent under name.
    static Entry Sending(const std::string& name, std::string_view content);
    // True when content is what this entry was recorded for.
    bool Describes(std::string_view content) const;
  };

  OrderJournal(Env* env, std::string path) : env_(env), path_(std::move(path)) {}

  // Reads the file; a missing one is an empty journal. Raises EJournalDamaged.
  void Load();
  const std::vector<Entry>& Entries() const { return entries_; }
  const Entry* Find(const std::string& name) const;
  // Sets the entry of entry.name (replacing one under that name) or removes
  // the entry of name, and puts the journal on disk before it returns;
  // raises as WriteWholeFile does.
  void Put(const Entry& entry);
  // As Put, also dropping the entry of old_name, in one write: an entry
  // that follows its file to a new name.
  void Replace(const std::string& old_name, const Entry& entry);
  void Remove(const std::string& name);
  const std::string& path() const { return path_; }

  // The journal as the file holds it, and back; Parse raises EJournalDamaged.
  static std::string Format(const std::vector<Entry>& entries);
  static std::vector<Entry> Parse(std::string_view text, const std::string& path);

 private:
  // Writes the entries as change leaves them; they are kept only once on disk.
  void SaveWith(const std::function<void(std::vector<Entry>&)>& change);

  Env* env_;
  std::string path_;
  std::vector<Entry> entries_;
};

}  // namespace tolva
