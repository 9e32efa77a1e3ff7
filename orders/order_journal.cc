#include "orders/order_journal.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/durable_file.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

constexpr std::string_view kHeader = "TolvaClient order journal 1";

constexpr std::pair<OrderJournal::State, std::string_view> kStateNames[] = {
    {OrderJournal::State::kSending, "sending"},
    {OrderJournal::State::kAccepted, "accepted"},
    {OrderJournal::State::kUnknown, "unknown"},
    {OrderJournal::State::kLeft, "left"},
};

// A name as one field: bytes that would end the field or the line, and '%',
// as %XX.
std::string EncodeName(std::string_view name) {
  std::string encoded;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == '%' || c == 0x7F) {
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
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::optional<std::string> DecodeName(std::string_view field) {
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
  if (name.empty()) return std::nullopt;
  return name;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t end = line.find(' ', start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

std::optional<OrderJournal::Entry> ParseEntry(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() != 7) return std::nullopt;
  OrderJournal::Entry entry;
  auto state = std::find_if(std::begin(kStateNames), std::end(kStateNames),
                            [&](const auto& known) { return known.second == fields[0]; });
  std::optional<std::string> name = DecodeName(fields[1]);
  std::optional<std::string> order_name = DecodeName(fields[2]);
  std::optional<int64_t> size = ParseNumber<int64_t>(fields[3]);
  std::optional<uint64_t> hash = fields[4].size() == 16 ? ParseNumber<uint64_t>(fields[4], 16) : std::nullopt;
  std::optional<int32_t> number = ParseNumber<int32_t>(fields[5]);
  std::optional<int64_t> since = ParseNumber<int64_t>(fields[6]);
  if (state == std::end(kStateNames) || !name || !order_name || !size || *size < 0 || !hash || !number || !since)
    return std::nullopt;
  return OrderJournal::Entry{state->first, *name, *order_name, *size, *hash, *number, *since};
}

}  // namespace

OrderJournal::Entry OrderJournal::Entry::Sending(const std::string& name, std::string_view content) {
  return {State::kSending, name, name, static_cast<int64_t>(content.size()), ContentHash(content), 0, 0};
}

bool OrderJournal::Entry::Describes(std::string_view content) const {
  return static_cast<int64_t>(content.size()) == size && ContentHash(content) == hash;
}

std::string OrderJournal::Format(const std::vector<Entry>& entries) {
  std::string text = std::string(kHeader) + "\n";
  for (const Entry& entry : entries) {
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, " %" PRId64 " %016" PRIx64 " %" PRId32 " %" PRId64 "\n", entry.size,
                  entry.hash, entry.system_order_number, entry.since);
    const auto state = std::find_if(std::begin(kStateNames), std::end(kStateNames),
                                    [&](const auto& known) { return known.first == entry.state; });
    text += std::string(state->second) + " " + EncodeName(entry.name) + " " + EncodeName(entry.order_name) + numbers;
  }
  return text;
}

std::vector<OrderJournal::Entry> OrderJournal::Parse(std::string_view text, const std::string& path) {
  auto damaged = [&](const std::string& why) {
    return EJournalDamaged("The order journal \"" + PathText(path) + "\" is damaged: " + why);
  };
  if (!text.starts_with(std::string(kHeader) + "\n")) throw damaged("it does not begin with its header.");
  if (!text.ends_with('\n')) throw damaged("its last line is incomplete.");
  std::vector<Entry> entries;
  text.remove_prefix(kHeader.size() + 1);
  for (int line_number = 2; !text.empty(); ++line_number) {
    const size_t end = text.find('\n');
    std::optional<Entry> entry = ParseEntry(text.substr(0, end));
    if (!entry) throw damaged("line " + std::to_string(line_number) + " cannot be read.");
    entries.push_back(std::move(*entry));
    text.remove_prefix(end + 1);
  }
  return entries;
}

void OrderJournal::Load() {
  entries_.clear();
  if (!env_->FileExists(path_)) return;
  std::string text;
  try {
    text = env_->OpenHeld(path_, ShareMode::kDenyWrite, Links::kRefuse)->ReadAll();
  } catch (const EFOpenError& e) {
    throw EJournalDamaged(e.what());
  }
  // An earlier Windows client wrote its names in the ANSI code page; read
  // as a settings file is, the journal holds them as names are held now.
  entries_ = Parse(DecodeTextFile(text), path_);
}

const OrderJournal::Entry* OrderJournal::Find(const std::string& name) const {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  return found == entries_.end() ? nullptr : &*found;
}

void OrderJournal::Put(const Entry& entry) { Replace(entry.name, entry); }

void OrderJournal::Replace(const std::string& old_name, const Entry& entry) {
  SaveWith([&](std::vector<Entry>& entries) {
    std::erase_if(entries, [&](const Entry& e) { return e.name == old_name || e.name == entry.name; });
    entries.push_back(entry);
  });
}

void OrderJournal::Remove(const std::string& name) {
  if (!Find(name)) return;
  SaveWith([&](std::vector<Entry>& entries) { std::erase_if(entries, [&](const Entry& e) { return e.name == name; }); });
}

void OrderJournal::SaveWith(const std::function<void(std::vector<Entry>&)>& change) {
  std::vector<Entry> changed = entries_;
  change(changed);
  WriteWholeFile(env_, ExtractFilePath(path_), ExtractFileName(path_), Format(changed), FileAccess::kOwnerOnly);
  entries_ = std::move(changed);
}

}  // namespace tolva
