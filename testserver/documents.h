#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::testserver {

// A document the server hands out in numbered lines with its two check values.
struct Document {
  std::vector<std::string> lines;
  std::string check_text;  // checksum2
};

// The check text of promotions and delivery notes: the last 15 characters of
// the last line whose length is not 0 (a line of blanks counts), or the whole
// line when it is shorter; empty when there is no such line.
std::string DocumentCheckText(const std::vector<std::string>& lines);

// A document from the content of a file: its lines (CR LF, CR or LF breaks),
// with CR, LF and NUL inside a line made blanks, and its check text.
Document DocumentFromText(std::string_view text);

// The order confirmation the server prepares for an accepted order. Its last
// line ends in 15 digits without trailing blanks, which are its check text.
Document BuildConfirmation(int32_t system_order_number, std::string_view dealer_order_number,
                           const std::vector<std::string>& order_lines);

// A promotion file DIR/promotions/<id>.txt; the id is digits, above 0.
struct PromotionFile {
  std::string id_text;  // as in the file name, leading zeros kept: "0042"
  int32_t id = 0;
  std::filesystem::path path;
};

// A delivery-note file DIR/deliverynotes/<id>_<date>.txt; id and date digits.
struct DeliveryNoteFile {
  std::string id_text;
  int32_t id = 0;
  std::string date;  // as in the file name: "20080315"
  std::filesystem::path path;
};

// The files of the directory that follow the naming rule, ordered by id (then
// by name); other files are passed over. A missing directory yields none.
std::vector<PromotionFile> ScanPromotions(const std::filesystem::path& dir);
std::vector<DeliveryNoteFile> ScanDeliveryNotes(const std::filesystem::path& dir);

// Reads a document file; throws std::runtime_error when it cannot be read.
Document LoadDocument(const std::filesystem::path& path);

}  // namespace tolva::testserver
