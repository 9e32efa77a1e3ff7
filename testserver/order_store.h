#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testserver/documents.h"

namespace tolva::testserver {

struct StoredOrder {
  int32_t number = 0;  // the system order number
  std::string dealer_order_number;
  std::vector<std::string> lines;  // the order lines as received
  std::string checksum2;           // as received
  Document confirmation;
};

// What the server holds between requests and across restarts, kept in
// DIR/state/:
//   orders/<N>.txt         an uploaded order, name=value lines
//   confirmations/<N>.txt  its confirmation document, lines ending in CR LF
//   received.txt           one line per document whose receipt was confirmed
// Every file is replaced through a temporary file and a rename. The next
// system order number is one above the highest stored order (1001 at first).
class OrderStore {
 public:
  static constexpr int32_t kFirstOrderNumber = 1001;

  // Loads the state of data_dir, creating DIR/state/ when it is missing.
  // Throws std::runtime_error when a state file cannot be read.
  explicit OrderStore(std::filesystem::path data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Stores an accepted order under the next system order number, with its
  // confirmation, and returns the number.
  int32_t AddOrder(const std::string& dealer_order_number, const std::vector<std::string>& lines,
                   const std::string& checksum2);
  const StoredOrder* FindOrder(int32_t number) const;
  // The lowest order number whose confirmation has not been received.
  std::optional<int32_t> NextUnreceivedConfirmation() const;

  bool ConfirmationReceived(int32_t number) const;
  void MarkConfirmationReceived(int32_t number);
  bool PromotionReceived(const std::string& id_text) const;
  void MarkPromotionReceived(const std::string& id_text);
  bool DeliveryNoteReceived(int32_t id, const std::string& date) const;
  void MarkDeliveryNoteReceived(int32_t id, const std::string& date);

 private:
  void Load();
  void SaveReceived() const;
  template <typename Set, typename Key>
  void AddAndSave(Set& set, const Key& key);

  std::filesystem::path data_dir_;
  std::filesystem::path state_dir_;
  std::map<int32_t, StoredOrder> orders_;
  std::set<int32_t> received_confirmations_;
  std::set<std::string> received_promotions_;
  std::set<std::pair<int32_t, std::string>> received_notes_;
};

// The escaping of values in state files: %, CR, LF and NUL become %25, %0D,
// %0A and %00; everything else is written as it is.
std::string EscapeStateValue(const std::string& value);
std::string UnescapeStateValue(const std::string& value);

}  // namespace tolva::testserver
