/*
 * Keeps uploaded orders, their confirmations and the record of received documents in memory, and
 * mirrors them in files below the state directory. The constructor makes the directories and runs
 * Load, which fills the map and the sets from disk; after that, lookups are answered from memory
 * alone. AddOrder writes both files of an order before the order enters orders_, while the Mark
 * methods go through AddAndSave, which has SaveReceived rewrite received.txt. OrderFileText and
 * ParseOrderFile form a pair, as do SaveReceived and the second half of Load, so a format change
 * on one side needs its match on the other.
 */
#include "testserver/order_store.h"

#include <stdexcept>
#include <system_error>

#include "testserver/text.h"

namespace tolva::testserver {

namespace fs = std::filesystem;

namespace {

// A directory that already exists is no error here, so a restart passes through unchanged.
void MakeDirectory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
}

std::string ReadStateFile(const fs::path& path) {
  std::optional<std::string> text = ReadWholeFile(path.string());
  if (!text) throw std::runtime_error("cannot read state file " + path.string());
  return *text;
}

// Only values are escaped, since the names are fixed words. checksum1 is derived from the line
// count, and the order lines are numbered from 1.
std::string OrderFileText(const StoredOrder& order) {
  std::string text;
  auto add = [&text](const std::string& name, const std::string& value) {
    text += name + "=" + EscapeStateValue(value) + "\n";
  };
  add("systemordernumber", std::to_string(order.number));
  add("dealerordernumber", order.dealer_order_number);
  add("checksum1", std::to_string(order.lines.size()));
  add("checksum2", order.checksum2);
  for (size_t i = 0; i < order.lines.size(); ++i)
    add("line" + std::to_string(i + 1), order.lines[i]);
  return text;
}

// Lines without an equals sign and unknown names are skipped. checksum1 is not read back, because
// it is only the number of lines.
StoredOrder ParseOrderFile(const fs::path& path, const std::string& text) {
  StoredOrder order;
  bool have_number = false;
  for (const std::string& line : SplitTextLines(text)) {
    // Splitting at the first equals sign lets a value hold more of them: "dealerordernumber=x=y"
    // gives the value "x=y".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    std::string value = UnescapeStateValue(line.substr(eq + 1));
    if (name == "systemordernumber") {
      std::optional<int32_t> number = ParseDecimal(value);
      if (!number) throw std::runtime_error("bad systemordernumber in " + path.string());
      order.number = *number;
      have_number = true;
    } else if (name == "dealerordernumber") {
      order.dealer_order_number = value;
    } else if (name == "checksum2") {
      order.checksum2 = value;
    } else if (name.rfind("line", 0) == 0) {
      // The digits after "line" are not looked at: the order of lines in the file becomes the
      // order in the vector, so the writer must put them out in sequence.
      order.lines.push_back(value);
    }
  }
  // The number is the key in orders_ and names the confirmation file, so an order cannot be loaded
  // without it.
  if (!have_number) throw std::runtime_error("no systemordernumber in " + path.string());
  return order;
}

// check_text is not written; Load works it out again from the lines.
std::string DocumentFileText(const Document& doc) {
  std::string text;
  for (const std::string& line : doc.lines) text += line + "\r\n";
  return text;
}

}  // namespace

std::string EscapeStateValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      // The percent sign must be escaped too, or a literal "%0D" in a value would come back as a
      // CR. It is stored as "%250D".
      case '%':
        out += "%25";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\0':
        out += "%00";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeStateValue(const std::string& value) { return DecodePercentEscapes(value); }

OrderStore::OrderStore(fs::path data_dir)
    : data_dir_(std::move(data_dir)), state_dir_(data_dir_ / "state") {
  // Both directories must exist before Load, which throws when it cannot list orders.
  MakeDirectory(state_dir_ / "orders");
  MakeDirectory(state_dir_ / "confirmations");
  Load();
}

void OrderStore::Load() {
  std::error_code ec;
  // A failure to open the directory or to step forward sets ec and ends the loop; the check after
  // the loop then throws, so a partial listing is not taken for the whole.
  for (fs::directory_iterator it(state_dir_ / "orders", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".txt") continue;  // left-over temporary files
    StoredOrder order = ParseOrderFile(path, ReadStateFile(path));
    // The number inside the order file, not the file's own name, decides which confirmation
    // belongs to it.
    fs::path confirmation = state_dir_ / "confirmations" / (std::to_string(order.number) + ".txt");
    if (fs::exists(confirmation)) {
      order.confirmation = DocumentFromText(ReadStateFile(confirmation));
      // The confirmation's check text is the end of its last line, as built.
      order.confirmation.check_text = DocumentCheckText(order.confirmation.lines);
    } else {
      order.confirmation = BuildConfirmation(order.number, order.dealer_order_number, order.lines);
      WriteFileAtomically(confirmation.string(), DocumentFileText(order.confirmation));
    }
    int32_t number = order.number;
    orders_[number] = std::move(order);
  }
  if (ec) throw std::runtime_error("cannot list " + (state_dir_ / "orders").string());

  fs::path received = state_dir_ / "received.txt";
  if (!fs::exists(received)) return;
  for (const std::string& line : SplitTextLines(ReadStateFile(received))) {
    size_t sp = line.find(' ');
    std::string kind = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (kind == "confirmation") {
      if (auto number = ParseDecimal(rest)) received_confirmations_.insert(*number);
    } else if (kind == "promotion") {
      received_promotions_.insert(rest);
    } else if (kind == "deliverynote") {
      // For "deliverynote 815 20080315" rest is "815 20080315", which splits into the id 815 and
      // the date text "20080315".
      size_t sp2 = rest.find(' ');
      if (sp2 == std::string::npos) continue;
      if (auto id = ParseDecimal(rest.substr(0, sp2))) {
        received_notes_.insert({*id, rest.substr(sp2 + 1)});
      }
    }
  }
}

int32_t OrderStore::AddOrder(const std::string& dealer_order_number,
                             const std::vector<std::string>& lines, const std::string& checksum2) {
  // The map is sorted by number, so its last key is the highest: with 1001 and 1002 stored the
  // next is 1003.
  int32_t number = orders_.empty() ? kFirstOrderNumber : orders_.rbegin()->first + 1;
  StoredOrder order{number, dealer_order_number, lines, checksum2,
                    BuildConfirmation(number, dealer_order_number, lines)};
  const std::string name = std::to_string(number) + ".txt";
  // The confirmation goes first: an order file without its confirmation never
  // exists on disk, and a confirmation without an order is replaced later.
  WriteFileAtomically((state_dir_ / "confirmations" / name).string(),
                      DocumentFileText(order.confirmation));
  WriteFileAtomically((state_dir_ / "orders" / name).string(), OrderFileText(order));
  // Memory changes last, so an exception from either write leaves orders_ as it was and the number
  // free for the next call.
  orders_[number] = std::move(order);
  return number;
}

// Returns nullptr for an unknown number. The pointer stays valid while later orders are added,
// because std::map does not move its elements.
const StoredOrder* OrderStore::FindOrder(int32_t number) const {
  auto it = orders_.find(number);
  return it == orders_.end() ? nullptr : &it->second;
}

std::optional<int32_t> OrderStore::NextUnreceivedConfirmation() const {
  for (const auto& [number, order] : orders_) {
    if (!received_confirmations_.count(number)) return number;
  }
  return std::nullopt;
}

// A key already in the set returns at once without touching the disk. A new key is inserted first
// because SaveReceived writes what the sets hold.
template <typename Set, typename Key>
void OrderStore::AddAndSave(Set& set, const Key& key) {
  if (!set.insert(key).second) return;
  try {
    SaveReceived();
  } catch (...) {
    set.erase(key);  // what is not on disk has not been received
    throw;
  }
}

bool OrderStore::ConfirmationReceived(int32_t number) const {
  return received_confirmations_.count(number) > 0;
}

void OrderStore::MarkConfirmationReceived(int32_t number) {
  AddAndSave(received_confirmations_, number);
}

bool OrderStore::PromotionReceived(const std::string& id_text) const {
  return received_promotions_.count(id_text) > 0;
}

void OrderStore::MarkPromotionReceived(const std::string& id_text) {
  AddAndSave(received_promotions_, id_text);
}

bool OrderStore::DeliveryNoteReceived(int32_t id, const std::string& date) const {
  return received_notes_.count({id, date}) > 0;
}

void OrderStore::MarkDeliveryNoteReceived(int32_t id, const std::string& date) {
  AddAndSave(received_notes_, std::pair<int32_t, std::string>(id, date));
}

// Writes all three sets anew each time, so the file never holds a duplicate line.
void OrderStore::SaveReceived() const {
  std::string text;
  for (int32_t number : received_confirmations_)
    text += "confirmation " + std::to_string(number) + "\n";
  for (const std::string& id : received_promotions_) text += "promotion " + id + "\n";
  for (const auto& [id, date] : received_notes_) {
    text += "deliverynote " + std::to_string(id) + " " + date + "\n";
  }
  WriteFileAtomically((state_dir_ / "received.txt").string(), text);
}

}  // namespace tolva::testserver
