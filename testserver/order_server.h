#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testserver/endpoints.h"
#include "testserver/form_fields.h"
#include "testserver/order_store.h"

namespace tolva::testserver {

// Origin codes of the server's failure answers (sourceflag).
inline constexpr int kFlagLogin = 2;    // wrong user or password, or login refused
inline constexpr int kFlagRefused = 3;  // check values wrong, field missing or malformed, switch
inline constexpr int kFlagUnknown = 4;  // no such order, promotion or delivery note

// A response text under construction: name=value lines joined by CR LF.
class Answer {
 public:
  Answer& Add(std::string_view name, std::string_view value);
  Answer& Add(std::string_view name, long long value);
  std::string Text() const;

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// Which logins the server accepts. A user or password that is not set is not
// checked; with refuse_all every login is refused.
struct LoginRule {
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool refuse_all = false;
};

// The order server's answers to the client's form posts. Not thread-safe; the
// caller serialises requests.
class OrderServer {
 public:
  OrderServer(OrderStore& store, LoginRule login);

  // Answers one request and updates the state it changes.
  std::string Handle(Endpoint endpoint, const Fields& fields);
  // The failure answer that a fault switch puts in place of the real one; the
  // request has no effect.
  std::string Refuse(Endpoint endpoint) const;

 private:
  std::optional<std::string> LoginFailure(const Fields& fields) const;
  std::string Upload(const Fields& fields);
  std::string OrderNumber();
  std::string Confirmation(const Fields& fields);
  std::string ConfirmReceipt(const Fields& fields);
  std::string Promotion();
  std::string ConfirmPromotion(const Fields& fields);
  std::string DeliveryNote();
  std::string ConfirmDeliveryNote(const Fields& fields);

  OrderStore& store_;
  LoginRule login_;
};

// The upload's checksum2 that the server expects for these order lines: the
// last 8 characters of the last line that is not blank, trimmed, right-aligned
// in 8 characters; empty when every line is blank.
std::string ExpectedUploadChecksum2(const std::vector<std::string>& lines);

}  // namespace tolva::testserver
