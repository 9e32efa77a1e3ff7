/*
 * Builds the documents the server hands out and finds the files some of them come from. File text
 * goes from LoadDocument through DocumentFromText, which splits and cleans the lines and derives
 * the check text from them. BuildConfirmation makes its own lines and check digits. The two scans
 * share one directory walk and return only names and paths, so a file may be gone by the time it
 * is loaded.
 */
#include "testserver/documents.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "testserver/text.h"

namespace tolva::testserver {

namespace {

constexpr size_t kCheckLength = 15;

// The stem of a regular file named <stem>.txt (any letter case of "txt").
std::optional<std::string> TxtStem(const std::filesystem::directory_entry& entry) {
  // With an error code, an entry that cannot be queried is passed over instead of throwing.
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return std::nullopt;
  std::string name = entry.path().filename().string();
  // A file named just ".txt" has no stem; the test also keeps the subtraction below from wrapping.
  if (name.size() <= 4) return std::nullopt;
  if (AsciiLower(name.substr(name.size() - 4)) != ".txt") return std::nullopt;
  return name.substr(0, name.size() - 4);
}

// Entries come in no set order, so both callers sort. An error midway ends the walk quietly with
// the files visited so far.
template <typename Visit>
void ForEachTxt(const std::filesystem::path& dir, Visit visit) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (auto stem = TxtStem(*it)) visit(*stem, it->path());
  }
}

}  // namespace

std::string DocumentCheckText(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->empty()) return LastChars(*it, kCheckLength);
  }
  return "";
}

Document DocumentFromText(std::string_view text) {
  Document doc;
  for (const std::string& line : SplitTextLines(text)) doc.lines.push_back(OneLine(line));
  // Taken from the cleaned lines, since those are what the client receives.
  doc.check_text = DocumentCheckText(doc.lines);
  return doc;
}

Document BuildConfirmation(int32_t system_order_number, std::string_view dealer_order_number,
                           const std::vector<std::string>& order_lines) {
  Document doc;
  doc.lines.push_back("ORDER CONFIRMATION");
  doc.lines.push_back("SYSTEM ORDER NUMBER " + std::to_string(system_order_number));
  doc.lines.push_back("DEALER ORDER NUMBER " + OneLine(dealer_order_number));
  doc.lines.push_back("ORDER LINES " + std::to_string(order_lines.size()));
  // The check digits sum up the order, so two orders rarely share them.
  uint64_t sum = static_cast<uint64_t>(system_order_number);
  for (size_t i = 0; i < order_lines.size(); ++i) {
    doc.lines.push_back(std::to_string(i + 1) + " " + OneLine(order_lines[i]));
    // The remainder keeps the sum within 15 digits, and the product far below the 64-bit limit.
    // Order 1001 with the single line "A" (code 65) gives 1001 * 31 + 65 = 31096.
    for (unsigned char c : order_lines[i]) sum = (sum * 31 + c) % 1000000000000000ULL;
  }
  std::string digits = std::to_string(sum);
  // Pads 31096 to 000000000031096. The count cannot wrap as long as the order number is not
  // negative.
  digits.insert(0, kCheckLength - digits.size(), '0');
  doc.lines.push_back("CONFIRMED " + std::to_string(order_lines.size()) + " LINES CHECK " + digits);
  doc.check_text = digits;
  return doc;
}

std::vector<PromotionFile> ScanPromotions(const std::filesystem::path& dir) {
  std::vector<PromotionFile> files;
  ForEachTxt(dir, [&](const std::string& stem, const std::filesystem::path& path) {
    std::optional<int32_t> id = ParseDecimal(stem);
    if (id && *id > 0) files.push_back({stem, *id, path});
  });
  std::sort(files.begin(), files.end(), [](const PromotionFile& a, const PromotionFile& b) {
    // "0042.txt" and "42.txt" share id 42 and are both listed, "0042" first.
    return a.id != b.id ? a.id < b.id : a.id_text < b.id_text;
  });
  return files;
}

std::vector<DeliveryNoteFile> ScanDeliveryNotes(const std::filesystem::path& dir) {
  std::vector<DeliveryNoteFile> files;
  ForEachTxt(dir, [&](const std::string& stem, const std::filesystem::path& path) {
    size_t sep = stem.find('_');
    if (sep == std::string::npos) return;
    std::string id_text = stem.substr(0, sep);
    std::string date = stem.substr(sep + 1);
    std::optional<int32_t> id = ParseDecimal(id_text);
    // The date is parsed only to prove that it is a number; the text is what is kept.
    if (id && *id > 0 && ParseDecimal(date)) files.push_back({id_text, *id, date, path});
  });
  std::sort(files.begin(), files.end(), [](const DeliveryNoteFile& a, const DeliveryNoteFile& b) {
    if (a.id != b.id) return a.id < b.id;
    // Compared as text, which is order in time for dates written year first at equal length.
    if (a.date != b.date) return a.date < b.date;
    return a.id_text < b.id_text;
  });
  return files;
}

Document LoadDocument(const std::filesystem::path& path) {
  std::optional<std::string> text = ReadWholeFile(path.string());
  if (!text) throw std::runtime_error("cannot read " + path.string());
  return DocumentFromText(*text);
}

}  // namespace tolva::testserver
