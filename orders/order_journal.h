#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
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

// Every order between its upload and its archive, and every order set aside,
// kept as an append-only log of state changes written ahead of the step each
// one tells: a record is on disk before the post or the rename it describes.
// So a run killed anywhere (or one whose archive step failed) is completed by
// a later run from the journal alone, never by a guess from a file's name.
// Also the order files that runs keep leaving, so that one left too long is
// told. Only one run works at a time (the run lock), so the file has one
// writer.
class OrderJournal {
 public:
  enum class State {
    kRecorded,      // recorded before the upload; the answer has not been read
    kAccepted,      // the server accepted it: it is archived, never sent again
    kArchiveNamed,  // accepted, and archive_name chosen before the rename to it
    // Set aside (name is its name now): told by its kind, never by its name.
    kRefused,              // the server refused it with a readable answer
    kUnknown,              // the server may have it
    kAcceptedNotArchived,  // the server has it; the archive step failed
    kChangedAfterSending,  // its bytes are no longer what was sent
    kLeft,    // not sent: left under its name, run after run, since `since`
    kResend,  // the operator made sure the server does not hold it: sent anew
  };
  struct Entry {
    State state = State::kRecorded;
    std::string name;        // the file's name in the upload directory now
    std::string order_name;  // its order name, under which it was sent
    int64_t size = 0;
    uint64_t hash = 0;       // ContentHash of the content sent
    int32_t system_order_number = 0;
    int64_t since = 0;          // kLeft: when a run first left it, seconds since 1970
    std::string archive_name;   // kArchiveNamed: its name in the archive directory
    bool operator==(const Entry&) const = default;
    // The entry of an order about to be sent under name.
    static Entry Recorded(const std::string& name, std::string_view content);
    // True when content is what this entry was recorded for.
    bool Describes(std::string_view content) const;
    bool SetAside() const;
  };
  // The journal's text read: its entries, how many of its records only
  // finish or replace others, and the last record when it was torn.
  struct Parsed {
    std::vector<Entry> entries;
    size_t finished_records = 0;
    std::string torn_record;
    bool current_format = true;
  };

  OrderJournal(Env* env, std::string path);
  ~OrderJournal();

  // Reads the file; a missing one is an empty journal. A journal of the
  // earlier format, one whose last record was torn by a kill while it was
  // appended, and one where finished records outnumber the live ones are
  // written anew. Raises EJournalDamaged.
  void Load();
  // The torn last record the last Load passed over, for the log; empty else.
  const std::string& TornRecord() const { return torn_record_; }
  const std::vector<Entry>& Entries() const { return entries_; }
  const Entry* Find(const std::string& name) const;
  // Sets the entry of entry.name (replacing one under that name) and puts
  // the record on disk before it returns (unless durable is false: then it
  // goes with the next record's sync); raises EWriteError or EInOutError,
  // and the journal in memory stays what it was.
  void Put(const Entry& entry, bool durable = true);
  // As Put, also dropping the entry of old_name, in one record: an entry
  // that follows its file to a new name.
  void Replace(const std::string& old_name, const Entry& entry, bool durable = true);
  // Records that the entry of name is done with (durable as Put says); after
  // a failed write, the record that failed is dropped from the file as well.
  void Remove(const std::string& name, bool durable = true);
  // As Remove for each of names, in one append and one sync.
  void RemoveAll(const std::vector<std::string>& names, bool durable = true);
  const std::string& path() const { return path_; }

  // The journal as a file of this format holds these entries, and the text
  // of any journal back; Parse raises EJournalDamaged.
  static std::string Format(const std::vector<Entry>& entries);
  static Parsed Parse(std::string_view text, const std::string& path);

 private:
  void Append(const std::string& old_name, const Entry& entry, bool durable);
  void Write(const std::string& text, size_t records, const std::function<void(std::vector<Entry>&)>& apply,
             bool durable);
  // Writes the entries under a temporary name and renames it over the file.
  void Rewrite(const std::vector<Entry>& entries);

  Env* env_;
  std::string path_;
  std::vector<Entry> entries_;
  std::unique_ptr<WritableFile> file_;  // open for appends once it exists
  size_t finished_records_ = 0;
  bool rewrite_first_ = false;  // a failed append may have left part of a record
  std::string torn_record_;
};

// An entry as one record of the journal shows it, for test failures.
void PrintTo(const OrderJournal::Entry& entry, std::ostream* out);

}  // namespace tolva
