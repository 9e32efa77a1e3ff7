#include "orders/order_journal.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <unordered_set>

#include "platform/durable_file.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

struct Record {
  bool done = false;
  OrderJournal::Entry entry;
  std::string old_name;
};

constexpr std::string_view kHeader = "TolvaClient order journal 2";
// The format before the log: one line per entry, rewritten whole each time.
constexpr std::string_view kFirstHeader = "TolvaClient order journal 1";
// A few finished records are cheaper to keep than a rewrite with its syncs.
constexpr size_t kRewriteAfterFinished = 16;

using State = OrderJournal::State;
using Entry = OrderJournal::Entry;

// The record of a finished entry: its name is done with.
constexpr std::string_view kDone = "done";

constexpr std::pair<State, std::string_view> kStateNames[] = {
    {State::kRecorded, "recorded"},
    {State::kAccepted, "accepted"},
    {State::kArchiveNamed, "archive-named"},
    {State::kRefused, "refused"},
    {State::kUnknown, "unknown"},
    {State::kAcceptedNotArchived, "accepted-not-archived"},
    {State::kChangedAfterSending, "changed-after-sending"},
    {State::kLeft, "left"},
    {State::kResend, "resend"},
};

constexpr std::pair<State, std::string_view> kFirstStateNames[] = {
    {State::kRecorded, "sending"},
    {State::kAccepted, "accepted"},
    {State::kUnknown, "unknown"},
    {State::kLeft, "left"},
};

std::string_view StateWord(State state) {
  return std::find_if(std::begin(kStateNames), std::end(kStateNames),
                      [&](const auto& known) { return known.first == state; })
      ->second;
}

// A name as one field: bytes that would end the field or the line, and '%',
// as %XX.
std::string EncodeName(std::string_view name) {
  std::string encoded;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == '%' || c == 0x7F) {
      // Room for '%', two hex digits and the terminating zero: a blank becomes "%20".
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    } else {
      encoded += static_cast<char>(c);
    }
  }
  return encoded;
}

template <class Number>
std::optional<Number> ParseNumber(std::string_view field, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
  // The whole field has to be the number: "12x" stops early, 99999999999 overflows an int32_t, and
  // an empty field holds no digits. All three give nullopt.
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> ParseHash(std::string_view field) {
  return field.size() == 16 ? ParseNumber<uint64_t>(field, 16) : std::nullopt;
}

// A name; empty only where allow_empty says that the field may be.
std::optional<std::string> DecodeName(std::string_view field, bool allow_empty = false) {
  std::string name;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      name += field[i];
      continue;
    }
    std::optional<unsigned> value = i + 2 < field.size() ? ParseNumber<unsigned>(field.substr(i + 1, 2), 16)
                                                         : std::nullopt;
    if (!value) return std::nullopt;
    name += static_cast<char>(*value);
    i += 2;
  }
  if (name.empty() && !allow_empty) return std::nullopt;
  return name;
}

// Two blanks in a row give an empty field between them, so a stray blank changes the count and
// ParseEntry refuses the line. The views point into line and must not outlive it.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t end = line.find(' ', start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

std::string Hex16(uint64_t value) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016" PRIx64, value);
  return digits;
}

// The fields both line formats share, after the state word: name, order
// name, size, hash, number, since.
std::optional<Entry> ParseEntryFields(const std::vector<std::string_view>& fields) {
  std::optional<std::string> name = DecodeName(fields[1]);
  std::optional<std::string> order_name = DecodeName(fields[2]);
  std::optional<int64_t> size = ParseNumber<int64_t>(fields[3]);
  std::optional<uint64_t> hash = ParseHash(fields[4]);
  std::optional<int32_t> number = ParseNumber<int32_t>(fields[5]);
  std::optional<int64_t> since = ParseNumber<int64_t>(fields[6]);
  if (!name || !order_name || !size || *size < 0 || !hash || !number || !since) return std::nullopt;
  return Entry{State::kRecorded, std::move(*name), std::move(*order_name), *size, *hash, *number, *since, {}};
}

// One record: the entry's fields, the name it replaces (may be empty), and a
// check value over all of it, so that a record cut short or changed is told.
std::string FormatRecord(std::string_view state_word, const Entry& entry, const std::string& old_name) {
  char numbers[80];
  std::snprintf(numbers, sizeof numbers, " %" PRId64 " %016" PRIx64 " %" PRId32 " %" PRId64 " ", entry.size,
                entry.hash, entry.system_order_number, entry.since);
  std::string record = std::string(state_word) + " " + EncodeName(entry.name) + " " + EncodeName(entry.order_name) +
                       numbers + EncodeName(entry.archive_name) + " " + EncodeName(old_name);
  return record + " " + Hex16(ContentHash(record)) + "\n";
}

std::optional<Record> ParseRecord(std::string_view line) {
  const size_t check_at = line.rfind(' ');
  if (check_at == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> check = ParseHash(line.substr(check_at + 1));
  if (!check || *check != ContentHash(line.substr(0, check_at))) return std::nullopt;
  const std::vector<std::string_view> fields = SplitFields(line.substr(0, check_at));
  if (fields.size() != 9) return std::nullopt;
  Record record;
  record.done = fields[0] == kDone;
  auto state = std::find_if(std::begin(kStateNames), std::end(kStateNames),
                            [&](const auto& known) { return known.second == fields[0]; });
  std::optional<Entry> entry = ParseEntryFields(fields);
  std::optional<std::string> archive_name = DecodeName(fields[7], true);
  std::optional<std::string> old_name = DecodeName(fields[8], true);
  if ((!record.done && state == std::end(kStateNames)) || !entry || !archive_name || !old_name) return std::nullopt;
  record.entry = std::move(*entry);
  record.entry.state = record.done ? State::kRecorded : state->first;
  record.entry.archive_name = std::move(*archive_name);
  record.old_name = std::move(*old_name);
  return record;
}

// A line of the earlier format: state, name, order name, size, hash, number, since.
std::optional<Entry> ParseFirstFormatLine(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() != 7) return std::nullopt;
  auto state = std::find_if(std::begin(kFirstStateNames), std::end(kFirstStateNames),
                            [&](const auto& known) { return known.second == fields[0]; });
  std::optional<Entry> entry = ParseEntryFields(fields);
  if (state == std::end(kFirstStateNames) || !entry) return std::nullopt;
  // An accepted order under another name was set aside when its archive step failed.
  entry->state = state->first == State::kAccepted && entry->name != entry->order_name ? State::kAcceptedNotArchived
                                                                                      : state->first;
  return entry;
}

// Applies one record to the entries: a finished record only removes.
void Apply(std::vector<Entry>& entries, const Record& record) {
  std::erase_if(entries, [&](const Entry& e) {
    return e.name == record.entry.name || (!record.old_name.empty() && e.name == record.old_name);
  });
  if (!record.done) entries.push_back(record.entry);
}

EJournalDamaged Damaged(const std::string& path, const std::string& why) {
  return EJournalDamaged("The order journal \"" + PathText(path) + "\" is damaged: " + why);
}

OrderJournal::Parsed ParseFirstFormat(std::string_view text, const std::string& path) {
  if (!text.ends_with('\n')) throw Damaged(path, "its last line is incomplete.");
  OrderJournal::Parsed parsed;
  parsed.current_format = false;
  text.remove_prefix(kFirstHeader.size() + 1);
  for (int line_number = 2; !text.empty(); ++line_number) {
    const size_t end = text.find('\n');
    std::optional<Entry> entry = ParseFirstFormatLine(text.substr(0, end));
    if (!entry) throw Damaged(path, "line " + std::to_string(line_number) + " cannot be read.");
    parsed.entries.push_back(std::move(*entry));
    text.remove_prefix(end + 1);
  }
  return parsed;
}

}  // namespace

Entry Entry::Recorded(const std::string& name, std::string_view content) {
  return {State::kRecorded, name, name, static_cast<int64_t>(content.size()), ContentHash(content), 0, 0, {}};
}

bool Entry::Describes(std::string_view content) const {
  return static_cast<int64_t>(content.size()) == size && ContentHash(content) == hash;
}

bool Entry::SetAside() const {
  return state == State::kRefused || state == State::kUnknown || state == State::kAcceptedNotArchived ||
         state == State::kChangedAfterSending;
}

void PrintTo(const Entry& entry, std::ostream* out) { *out << FormatRecord(StateWord(entry.state), entry, {}); }

OrderJournal::OrderJournal(Env* env, std::string path) : env_(env), path_(std::move(path)) {}

OrderJournal::~OrderJournal() = default;

std::string OrderJournal::Format(const std::vector<Entry>& entries) {
  std::string text = std::string(kHeader) + "\n";
  for (const Entry& entry : entries) text += FormatRecord(StateWord(entry.state), entry, {});
  return text;
}

OrderJournal::Parsed OrderJournal::Parse(std::string_view text, const std::string& path) {
  if (text.starts_with(std::string(kFirstHeader) + "\n")) return ParseFirstFormat(text, path);
  if (!text.starts_with(std::string(kHeader) + "\n")) throw Damaged(path, "it does not begin with its header.");
  Parsed parsed;
  text.remove_prefix(kHeader.size() + 1);
  size_t records = 0;
  for (int line_number = 2; !text.empty(); ++line_number) {
    const size_t end = text.find('\n');
    const bool last = end == std::string_view::npos || end + 1 == text.size();
    const std::string_view line = text.substr(0, end);
    std::optional<Record> record = end == std::string_view::npos ? std::nullopt : ParseRecord(line);
    if (!record) {
      // A kill while the record was appended: it was never synced, so no
      // step that it would tell was taken.
      if (last) {
        parsed.torn_record = std::string(line);
        break;
      }
      throw Damaged(path, "line " + std::to_string(line_number) + " cannot be read.");
    }
    Apply(parsed.entries, *record);
    ++records;
    text.remove_prefix(end + 1);
  }
  parsed.finished_records = records - parsed.entries.size();
  return parsed;
}

void OrderJournal::Load() {
  entries_.clear();
  file_.reset();
  finished_records_ = 0;
  torn_record_.clear();
  if (!env_->FileExists(path_)) return;
  std::string text;
  try {
    text = env_->OpenHeld(path_, ShareMode::kDenyWrite, Links::kRefuse)->ReadAll();
  } catch (const EFOpenError& e) {
    throw EJournalDamaged(e.what());
  }
  // An earlier Windows client wrote its names in the ANSI code page; read
  // as a settings file is, the journal holds them as names are held now.
  if (text.starts_with(kFirstHeader)) text = DecodeTextFile(text);
  Parsed parsed = Parse(text, path_);
  entries_ = std::move(parsed.entries);
  finished_records_ = parsed.finished_records;
  torn_record_ = std::move(parsed.torn_record);
  const bool many_finished = finished_records_ > entries_.size() && finished_records_ >= kRewriteAfterFinished;
  if (!parsed.current_format || !torn_record_.empty() || many_finished) Rewrite(entries_);
}

const Entry* OrderJournal::Find(const std::string& name) const {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  return found == entries_.end() ? nullptr : &*found;
}

void OrderJournal::Put(const Entry& entry, bool durable) { Append(entry.name, entry, durable); }

void OrderJournal::Replace(const std::string& old_name, const Entry& entry, bool durable) {
  Append(old_name == entry.name ? std::string() : old_name, entry, durable);
}

void OrderJournal::Remove(const std::string& name, bool durable) { RemoveAll({name}, durable); }

void OrderJournal::RemoveAll(const std::vector<std::string>& names, bool durable) {
  const std::unordered_set<std::string_view> removed(names.begin(), names.end());
  auto is_removed = [&](const Entry& e) { return removed.contains(e.name); };
  std::string text;
  size_t records = 0;
  for (const Entry& entry : entries_) {
    if (!is_removed(entry)) continue;
    text += FormatRecord(kDone, entry, {});
    ++records;
  }
  if (records == 0) {
    // A record whose append or sync failed may be on disk: it goes too.
    if (rewrite_first_) Rewrite(entries_);
    return;
  }
  Write(text, records, [&](std::vector<Entry>& entries) { std::erase_if(entries, is_removed); }, durable);
}

void OrderJournal::Append(const std::string& old_name, const Entry& entry, bool durable) {
  const Record record{false, entry, old_name == entry.name ? std::string() : old_name};
  Write(FormatRecord(StateWord(entry.state), entry, record.old_name), 1,
        [&](std::vector<Entry>& entries) { Apply(entries, record); }, durable);
}

// Appends the records' text, or writes the journal anew where it does not
// exist yet or a failed append may have left part of a record; apply makes
// the records' change to the entries.
void OrderJournal::Write(const std::string& text, size_t records,
                         const std::function<void(std::vector<Entry>&)>& apply, bool durable) {
  if (!file_ && !rewrite_first_ && env_->FileExists(path_)) file_ = env_->AppendPrivateFile(path_, false);
  if (!file_ || rewrite_first_) {
    std::vector<Entry> changed = entries_;
    apply(changed);
    Rewrite(changed);
    entries_ = std::move(changed);
    return;
  }
  try {
    file_->Append(text);
    if (durable) file_->Sync();
  } catch (...) {
    rewrite_first_ = true;
    throw;
  }
  // Changed in place once the records are written: a copy of every entry
  // per record would make a run's cost grow with the square of its orders.
  const size_t before = entries_.size();
  apply(entries_);
  finished_records_ += records + before - entries_.size();
}

void OrderJournal::Rewrite(const std::vector<Entry>& entries) {
  file_.reset();
  const std::string dir = ExtractFilePath(path_);
  std::string temporary;
  std::unique_ptr<WritableFile> file;
  for (int tries = 0; !file && tries < 16; ++tries) {
    temporary = dir + TemporaryName(env_);
    file = env_->AppendPrivateFile(temporary, true);
  }
  if (!file) throw EInOutError("No temporary name is free in \"" + PathText(dir) + "\".");
  try {
    file->Append(Format(entries));
    file->Sync();
    file->Close();
    env_->RenameFile(temporary, path_);
  } catch (...) {
    try {
      env_->DeleteFile(temporary);
    } catch (const std::exception&) {
      // Left for the sweep of temporaries.
    }
    throw;
  }
  // The new name must hold through a crash before a step relies on it.
  env_->SyncDirectory(dir);
  rewrite_first_ = false;
  finished_records_ = 0;
  file_ = env_->AppendPrivateFile(path_, false);
}

}  // namespace tolva
