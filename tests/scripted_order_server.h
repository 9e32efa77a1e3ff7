#pragma once

// A simple order server on the loopback scripted server, for runs of the
// built client: it accepts uploads and numbers them, offers further
// confirmations, serves confirmation documents, takes receipts, and offers
// promotions and delivery notes. Any single request can be given another
// answer (a refusal, garbage, a stall) by its endpoint and its number.
//
// The byte-level fault injector: it accepts whatever the client sends and keeps
// no state beyond this object; any answer is scripted byte for byte (a Reply:
// raw bytes, sent in pieces, stalled, ended by a reset) and every request is
// recorded as it arrived. Use it to see exactly what the client sends and how
// it takes a malformed or broken answer. For runs against a server that
// checks the protocol (login, line fields, check values), keeps its state
// across restarts and serves documents from a directory, use TolvaTestServer
// (testserver/, started by tests/test_server_process.h) instead.
//
//   ScriptedOrderServer server;
//   server.OfferConfirmations({816});
//   server.Answer("up", 2, Reply::Text(Refusal("order refused", 2)));
//   ... run the client against server.port() ...
//   EXPECT_EQ(server.Calls(), (std::vector<std::string>{"up | line1=...", ...}));

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/scripted_server.h"

namespace tolva::testing {

// The servlet path the installed client's settings name.
inline constexpr char kServletPrefix[] = "/tolva/";

// "resultcode=0" with a flag and a message, as the server refuses.
inline std::string Refusal(const std::string& message, int source_flag) {
  return "resultcode=0\r\nsourceflag=" + std::to_string(source_flag) + "\r\nresultmessage=" + message;
}

// The document part of an answer: the line count, the numbered lines and the
// check text, which is the last 15 characters of the last line.
inline std::string DocumentFields(const std::vector<std::string>& lines) {
  std::string text = "checksum1=" + std::to_string(lines.size()) + "\r\n";
  for (size_t i = 0; i < lines.size(); ++i) text += "line" + std::to_string(i + 1) + "=" + lines[i] + "\r\n";
  std::string last = lines.empty() ? std::string() : lines.back();
  text += "checksum2=" + (last.size() > 15 ? last.substr(last.size() - 15) : last);
  return text;
}

// A document as the client saves it: each line followed by CR LF.
inline std::string SavedDocument(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// The confirmation the server holds for an order number, unless set otherwise.
inline std::vector<std::string> ConfirmationLines(int32_t number) {
  return {"CONFIRMATION " + std::to_string(number), "ITEM 100 2 DELIVERY 2008-03-17",
          "TOTAL " + std::string(9, '0') + std::to_string(number)};
}

struct Promotion {
  std::string id_text;  // as the server sends it, e.g. "0042"
  std::vector<std::string> lines;
};

struct DeliveryNote {
  std::string id;
  std::string date;  // as the server sends it, e.g. "20080315"
  std::vector<std::string> lines;
};

class ScriptedOrderServer {
 public:
  ScriptedOrderServer() {
    server_.SetHandler([this](const RecordedRequest& request) { return Serve(request); });
  }
  ScriptedOrderServer(const ScriptedOrderServer&) = delete;
  ScriptedOrderServer& operator=(const ScriptedOrderServer&) = delete;

  uint16_t port() const { return server_.port(); }

  // Accepted uploads get the numbers first, first + 1, ... in order of arrival.
  void NumberUploadsFrom(int32_t first) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_order_number_ = first;
  }
  // What the order-number requests are given, one number each, then 0.
  void OfferConfirmations(std::vector<int32_t> numbers) {
    std::lock_guard<std::mutex> lock(mutex_);
    offered_.assign(numbers.begin(), numbers.end());
  }
  void OfferPromotions(std::vector<Promotion> promotions) {
    std::lock_guard<std::mutex> lock(mutex_);
    promotions_.assign(promotions.begin(), promotions.end());
  }
  void OfferNotes(std::vector<DeliveryNote> notes) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.assign(notes.begin(), notes.end());
  }
  // The n-th request (counting from 1) to endpoint ("up", "req", "ret",
  // "conf", "promo", "promoconf", "dn", "dnconf") gets reply instead of the
  // server's own answer; what the server offers is then not used up.
  void Answer(const std::string& endpoint, int n, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_.insert_or_assign({endpoint, n}, std::move(reply));
  }
  // The server's own answers ask to keep the connection open, and it stays open.
  void KeepConnectionsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    keep_open_ = true;
  }
  // Every request waits this long before it is answered.
  void DelayAnswers(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
  }

  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }

  // Each request as "endpoint | name=value | ...", without the login fields,
  // which must open every request as the settings give them (expert code PRO
  // for the promotion request alone; anything else shows in the text).
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const RecordedRequest& request : server_.Requests()) calls.push_back(Describe(request));
    return calls;
  }

  static std::string Describe(const RecordedRequest& request) {
    std::string endpoint = EndpointOf(request.target);
    std::string text = endpoint;
    if (!request.complete) text += " (incomplete)";
    if (request.method != "POST") text += " (" + request.method + ")";
    const std::vector<std::pair<std::string, std::string>> login = {
        {"username", "dealer"},
        {"password", "s3cret"},
        {"versionnumber", "1.0"},
        {"expertcode", endpoint == "promo" ? "PRO" : "POM"}};
    size_t first = 0;
    while (first < login.size() && first < request.fields.size() && request.fields[first] == login[first]) ++first;
    if (first < login.size()) text += " (login fields missing or wrong)";
    for (size_t i = first; i < request.fields.size(); ++i) {
      text += " | " + request.fields[i].first + "=" + request.fields[i].second;
    }
    return text;
  }

 private:
  static std::string EndpointOf(const std::string& target) {
    std::string prefix = kServletPrefix;
    return target.compare(0, prefix.size(), prefix) == 0 ? target.substr(prefix.size()) : target;
  }

  Reply Serve(const RecordedRequest& request) {
    std::chrono::milliseconds delay;
    Reply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      delay = delay_;
      reply = Choose(EndpointOf(request.target), request);
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return reply;
  }

  Reply Text(std::string body) const {
    return keep_open_ ? Reply::KeepAliveText(std::move(body)) : Reply::Text(std::move(body));
  }

  Reply Choose(const std::string& endpoint, const RecordedRequest& request) {
    int n = ++counts_[endpoint];
    if (auto found = overrides_.find({endpoint, n}); found != overrides_.end()) return found->second;
    if (endpoint == "up") {
      return Text("resultcode=1\r\nresultmessage=accepted\r\nsystemordernumber=" +
                         std::to_string(next_order_number_++));
    }
    if (endpoint == "req") {
      int32_t number = 0;
      if (!offered_.empty()) {
        number = offered_.front();
        offered_.pop_front();
      }
      return Text("resultcode=1\r\nresultmessage=ok\r\nsystemordernumber=" + std::to_string(number));
    }
    if (endpoint == "ret") {
      int32_t number = std::stoi(request.Field("systemordernumber").value_or("0"));
      return Text("resultcode=1\r\nresultmessage=ok\r\n" + DocumentFields(ConfirmationLines(number)));
    }
    if (endpoint == "conf") return Text("resultcode=1\r\nsourceflag=0\r\nresultmessage=received");
    if (endpoint == "promo") {
      if (promotions_.empty()) return Text("resultcode=1\r\nchecksum1=0\r\npromotionid=0");
      Promotion promotion = promotions_.front();
      promotions_.pop_front();
      return Text("resultcode=1\r\nresultmessage=ok\r\npromotionid=" + promotion.id_text + "\r\n" +
                         DocumentFields(promotion.lines));
    }
    if (endpoint == "dn") {
      if (notes_.empty()) return Text("resultcode=1\r\nnotedate=20080315\r\nchecksum1=0\r\nnoteid=0");
      DeliveryNote note = notes_.front();
      notes_.pop_front();
      return Text("resultcode=1\r\nresultmessage=ok\r\nnotedate=" + note.date + "\r\nnoteid=" + note.id +
                         "\r\n" + DocumentFields(note.lines));
    }
    if (endpoint == "promoconf" || endpoint == "dnconf") return Text("resultcode=1\r\nresultmessage=ok");
    return Reply::Response("HTTP/1.0 404 Not Found", {}, "");
  }

  mutable std::mutex mutex_;
  int32_t next_order_number_ = 815;
  std::deque<int32_t> offered_;
  std::deque<Promotion> promotions_;
  std::deque<DeliveryNote> notes_;
  std::map<std::pair<std::string, int>, Reply> overrides_;
  std::map<std::string, int> counts_;
  std::chrono::milliseconds delay_{0};
  bool keep_open_ = false;
  ScriptedServer server_;  // last: stopped first, before the state its handler uses
};

}  // namespace tolva::testing
