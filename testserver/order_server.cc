#include "testserver/order_server.h"

#include <exception>

#include "testserver/documents.h"
#include "testserver/text.h"

namespace tolva::testserver {

namespace {

constexpr std::string_view kResultCode = "resultcode";
constexpr std::string_view kResultMessage = "resultmessage";
constexpr std::string_view kSourceFlag = "sourceflag";

// Handlers append their own fields to the result, so resultcode, resultmessage and sourceflag come
// first in the text. Having nothing to offer is a success as well.
Answer Success(std::string_view message) {
  Answer answer;
  // sourceflag also on success: the client's receipt confirmation reads it
  // always and tries a second time when it is missing.
  answer.Add(kResultCode, 1).Add(kResultMessage, message).Add(kSourceFlag, 0LL);
  return answer;
}

Answer Failure(Endpoint endpoint, int flag, std::string_view message) {
  Answer answer;
  answer.Add(kResultCode, 0LL).Add(kResultMessage, message).Add(kSourceFlag, flag);
  // A failure to the order-number request without a number reads as
  // unreadable on the client's side; it is to see the server's flag.
  if (endpoint == Endpoint::kOrderNumber) answer.Add("systemordernumber", 0LL);
  return answer;
}

// Writes the line count, the lines numbered from 1 and the check text, in that order. A document
// of the lines "SHORT" and "" with check text "SHORT" gives checksum1=2, line1=SHORT, line2= and
// checksum2=SHORT.
void AddDocument(Answer& answer, const Document& doc) {
  answer.Add("checksum1", static_cast<long long>(doc.lines.size()));
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    answer.Add("line" + std::to_string(i + 1), doc.lines[i]);
  }
  answer.Add("checksum2", doc.check_text);
}

// The number after "line" in a line field's name, when the name is one.
bool IsLineField(const std::string& name) {
  // A bare "line" is too short and "linear" fails on its letters, so both are ignored as other
  // fields. "line0" and "line02" do pass here; Upload then refuses them because they differ from
  // the name it expects.
  if (name.size() <= 4 || name.compare(0, 4, "line") != 0) return false;
  for (size_t i = 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  return quoted.append(OneLine(text)).append("'");
}

// The stored order that a request names in its systemordernumber field; when
// it names none, failure is the answer to give instead.
struct NamedOrder {
  // Points to an order held by the store and is not owned here. It is null exactly when failure
  // holds an answer text.
  const StoredOrder* order = nullptr;
  std::string failure;
};

// Tells two errors apart by flag: a field that is missing or does not parse, such as "abc", gives
// kFlagRefused, while a number without an order, such as 0, gives kFlagUnknown.
NamedOrder FindNamedOrder(const OrderStore& store, Endpoint endpoint, const Fields& fields) {
  const std::string* field = FindField(fields, "systemordernumber");
  std::optional<int32_t> number = field ? ParseDecimal(*field) : std::nullopt;
  if (!number) {
    return {nullptr,
            Failure(endpoint, kFlagRefused, "systemordernumber missing or not a number").Text()};
  }
  const StoredOrder* order = store.FindOrder(*number);
  // field cannot be null here, because number has a value only when the field was found.
  if (!order) return {nullptr, Failure(endpoint, kFlagUnknown, "no order " + *field).Text()};
  return {order, ""};
}

}  // namespace

// Every value goes through OneLine here, the numeric overload included, so handlers can pass
// client text and file text as they are. Returning the object allows chained calls.
Answer& Answer::Add(std::string_view name, std::string_view value) {
  lines_.emplace_back(std::string(name), OneLine(value));
  return *this;
}

Answer& Answer::Add(std::string_view name, long long value) {
  return Add(name, std::to_string(value));
}

std::string Answer::Text() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // The separator goes between lines and not after the last one, so the text does not end in CR
    // LF.
    if (i > 0) text += "\r\n";
    text += lines_[i].first + "=" + lines_[i].second;
  }
  return text;
}

// Walks backwards to the last line that is not empty after trimming. "  SUM 12345678   " trims to
// "SUM 12345678" and gives "12345678"; "END" followed by a blank line gives five spaces and "END".
std::string ExpectedUploadChecksum2(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string trimmed = TrimControl(*it);
    if (trimmed.empty()) continue;
    std::string tail = LastChars(trimmed, 8);
    // Relies on tail having at most 8 characters: the subtraction is unsigned and would wrap to a
    // huge count otherwise.
    return std::string(8 - tail.size(), ' ') + tail;
  }
  return "";
}

// Keeps a reference to the store, which must outlive the server. Several servers may be set on one
// store and then see the same state.
OrderServer::OrderServer(OrderStore& store, LoginRule login)
    : store_(store), login_(std::move(login)) {}

// Returns the message of the first check that fails, or nullopt when the login is accepted. A rule
// set to "" is still a rule: it accepts an empty field but not a missing one.
std::optional<std::string> OrderServer::LoginFailure(const Fields& fields) const {
  if (login_.refuse_all) return "login refused (the server refuses every login)";
  const std::string* user = FindField(fields, "username");
  const std::string* password = FindField(fields, "password");
  if (login_.user && (!user || *user != *login_.user)) {
    return "login refused: unknown user " + Quoted(user ? *user : "");
  }
  if (login_.password && (!password || *password != *login_.password)) {
    return "login refused: wrong password";
  }
  return std::nullopt;
}

std::string OrderServer::Handle(Endpoint endpoint, const Fields& fields) {
  // This comes before the dispatch so that a refused login reaches no handler and cannot change
  // the store, whatever the endpoint.
  if (std::optional<std::string> failure = LoginFailure(fields)) {
    return Failure(endpoint, kFlagLogin, *failure).Text();
  }
  try {
    switch (endpoint) {
      case Endpoint::kUpload:
        return Upload(fields);
      case Endpoint::kOrderNumber:
        return OrderNumber();
      case Endpoint::kConfirmation:
        return Confirmation(fields);
      case Endpoint::kConfirmReceipt:
        return ConfirmReceipt(fields);
      case Endpoint::kPromotion:
        return Promotion();
      case Endpoint::kConfirmPromotion:
        return ConfirmPromotion(fields);
      case Endpoint::kDeliveryNote:
        return DeliveryNote();
      case Endpoint::kConfirmDeliveryNote:
        return ConfirmDeliveryNote(fields);
    }
  } catch (const std::exception& e) {
    // A state or document file that cannot be written or read.
    return Failure(endpoint, kFlagRefused, std::string("server failure: ") + e.what()).Text();
  }
  // Every case returns, so this is reached only by an Endpoint value that none of them names.
  return Failure(endpoint, kFlagRefused, "unknown endpoint").Text();
}

// Looks at neither the login nor the store, so it gives the same answer in any state.
std::string OrderServer::Refuse(Endpoint endpoint) const {
  return Failure(endpoint, kFlagRefused, "request refused by a fault switch of the test server")
      .Text();
}

// All checks come before AddOrder, so a refused upload stores nothing and uses up no order number.
// The first check that fails decides the message.
std::string OrderServer::Upload(const Fields& fields) {
  auto refuse = [](std::string_view message) {
    return Failure(Endpoint::kUpload, kFlagRefused, message).Text();
  };
  std::vector<std::string> lines;
  for (const Field& field : fields) {
    if (!IsLineField(field.name)) continue;
    // The expected name comes from the number of lines taken so far: after line1 it is "line2", so
    // line3, a second line1 or line02 is refused. Line fields must arrive in order, but other
    // fields may stand between them.
    std::string expected = "line" + std::to_string(lines.size() + 1);
    if (field.name != expected) {
      return refuse("order refused: line field " + field.name + " where " + expected +
                    " was expected");
    }
    lines.push_back(field.value);
  }
  const std::string* dealer = FindField(fields, "dealerordernumber");
  const std::string* checksum1 = FindField(fields, "checksum1");
  const std::string* checksum2 = FindField(fields, "checksum2");
  if (!dealer) return refuse("order refused: dealerordernumber missing");
  if (lines.empty()) return refuse("order refused: no order lines");
  if (!checksum1) return refuse("order refused: checksum1 missing");
  std::optional<int32_t> count = ParseDecimal(*checksum1);
  if (!count) return refuse("order refused: checksum1 " + Quoted(*checksum1) + " is not a number");
  // A negative count would become a very large unsigned value in this cast and so could not match
  // either.
  if (static_cast<size_t>(*count) != lines.size()) {
    return refuse("order refused: checksum1 is " + *checksum1 + " but " +
                  std::to_string(lines.size()) + " lines were sent");
  }
  if (!checksum2) return refuse("order refused: checksum2 missing");
  std::string expected = ExpectedUploadChecksum2(lines);
  // The comparison is exact, padding included: for a last line "TOTAL 3" the client must send "
  // TOTAL 3" with its leading blank. When all lines are blank, the expected text is empty.
  if (*checksum2 != expected) {
    return refuse("order refused: checksum2 is " + Quoted(*checksum2) +
                  " but the last line gives " + Quoted(expected));
  }
  int32_t number = store_.AddOrder(*dealer, lines, *checksum2);
  Answer answer = Success("order " + *dealer + " received as " + std::to_string(number));
  answer.Add("systemordernumber", number);
  return answer.Text();
}

// Offers a confirmation without marking it, so repeated requests get the same number until
// ConfirmReceipt is called for it. 0 stands for none waiting.
std::string OrderServer::OrderNumber() {
  std::optional<int32_t> next = store_.NextUnreceivedConfirmation();
  Answer answer = Success(next ? "confirmation of order " + std::to_string(*next) + " waiting"
                               : "no confirmation waiting");
  answer.Add("systemordernumber", next.value_or(0));
  return answer.Text();
}

// Does not ask whether the receipt was already confirmed, so a client can fetch the same
// confirmation again later.
std::string OrderServer::Confirmation(const Fields& fields) {
  const NamedOrder named = FindNamedOrder(store_, Endpoint::kConfirmation, fields);
  if (!named.order) return named.failure;
  const int32_t number = named.order->number;
  Answer answer = Success("confirmation of order " + std::to_string(number));
  answer.Add("systemordernumber", number);
  AddDocument(answer, named.order->confirmation);
  return answer.Text();
}

std::string OrderServer::ConfirmReceipt(const Fields& fields) {
  const NamedOrder named = FindNamedOrder(store_, Endpoint::kConfirmReceipt, fields);
  if (!named.order) return named.failure;
  // The number is copied before the store is changed, so the answer does not depend on the order
  // pointer staying valid after the marking.
  const int32_t number = named.order->number;
  store_.MarkConfirmationReceived(number);
  return Success("receipt of confirmation " + std::to_string(number) + " noted").Text();
}

// Scans the directory on each request, so files added while the server runs are found. The first
// promotion in scan order that is not yet received is sent, and received ones are skipped before
// their files are loaded.
std::string OrderServer::Promotion() {
  for (const PromotionFile& file : ScanPromotions(store_.data_dir() / "promotions")) {
    if (store_.PromotionReceived(file.id_text)) continue;
    Document doc = LoadDocument(file.path);
    Answer answer = Success("promotion " + file.id_text);
    answer.Add("promotionid", file.id_text);
    AddDocument(answer, doc);
    return answer.Text();
  }
  Answer answer = Success("no promotion waiting");
  // The client finds the same id and check fields as in a real promotion, with 0 as the id and a
  // line count of 0.
  answer.Add("promotionid", 0LL).Add("checksum1", 0LL).Add("checksum2", "");
  return answer.Text();
}

// Searches the files, not the promotions still on offer, so a repeated confirmation succeeds while
// the file exists. The id is compared as text: "42" does not confirm 0042.
std::string OrderServer::ConfirmPromotion(const Fields& fields) {
  const std::string* id = FindField(fields, "promotionid");
  if (!id) return Failure(Endpoint::kConfirmPromotion, kFlagRefused, "promotionid missing").Text();
  for (const PromotionFile& file : ScanPromotions(store_.data_dir() / "promotions")) {
    if (file.id_text != *id) continue;
    store_.MarkPromotionReceived(file.id_text);
    return Success("receipt of promotion " + file.id_text + " noted").Text();
  }
  return Failure(Endpoint::kConfirmPromotion, kFlagUnknown, "no promotion " + Quoted(*id)).Text();
}

// Works like Promotion, but a note is identified by id and date together, so one id may occur
// again under another date.
std::string OrderServer::DeliveryNote() {
  for (const DeliveryNoteFile& file : ScanDeliveryNotes(store_.data_dir() / "deliverynotes")) {
    if (store_.DeliveryNoteReceived(file.id, file.date)) continue;
    Document doc = LoadDocument(file.path);
    Answer answer = Success("delivery note " + file.id_text + " of " + file.date);
    answer.Add("noteid", file.id_text).Add("notedate", file.date);
    AddDocument(answer, doc);
    return answer.Text();
  }
  Answer answer = Success("no delivery note waiting");
  answer.Add("noteid", 0LL).Add("notedate", 0LL).Add("checksum1", 0LL).Add("checksum2", "");
  return answer.Text();
}

// The id is compared as a number and the date as text: "815" matches a file named with 0815, while
// "2008-03-15" does not match 20080315.
std::string OrderServer::ConfirmDeliveryNote(const Fields& fields) {
  const std::string* id_field = FindField(fields, "noteid");
  const std::string* date = FindField(fields, "notedate");
  std::optional<int32_t> id = id_field ? ParseDecimal(*id_field) : std::nullopt;
  if (!id || !date) {
    return Failure(Endpoint::kConfirmDeliveryNote, kFlagRefused,
                   "noteid missing or not a number, or notedate missing")
        .Text();
  }
  for (const DeliveryNoteFile& file : ScanDeliveryNotes(store_.data_dir() / "deliverynotes")) {
    if (file.id != *id || file.date != *date) continue;
    store_.MarkDeliveryNoteReceived(file.id, file.date);
    return Success("receipt of delivery note " + file.id_text + " of " + file.date + " noted")
        .Text();
  }
  // Both pointers were checked above, so they can be dereferenced here. The message quotes the id
  // as the client sent it, not as parsed.
  return Failure(Endpoint::kConfirmDeliveryNote, kFlagUnknown,
                 "no delivery note " + Quoted(*id_field) + " of " + Quoted(*date))
      .Text();
}

}  // namespace tolva::testserver
