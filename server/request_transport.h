#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/http_errors.h"
#include "platform/string_list.h"
#include "server/run_control.h"
#include "server/transport_text.h"
#include "settings/settings.h"

namespace tolva {

class TTolvaMessages;

// How the client addresses the server: every request is a form post headed by
// the login, to the base URL of the settings and an endpoint.
class RequestTransport {
 public:
  // None of them is owned; all must outlive the transport.
  RequestTransport(const Settings& settings, HttpClient& http, const TTolvaMessages& catalogue,
                   const RunControl& run_control)
      : settings_(settings), http_(http), catalogue_(catalogue), run_control_(run_control) {}

  std::string GetBaseURL() const;
  // A field as it goes into a form body: its name with "=", and its value.
  using Field = FormField;
  // The four login fields with expert code index, views into the settings.
  std::array<Field, 4> LoginFieldParts(uint8_t index) const;
  // The login fields with expert code index, followed by extra.
  TStringList LoginFields(uint8_t index, std::initializer_list<std::string> extra = {}) const;
  // Posts fields to GetBaseURL() + endpoint; the answer's text, or raises.
  // A run that must stop raises ERunStopped before anything is sent.
  std::string PostForm(const std::string& endpoint, const TStringList& fields);
  // As PostForm, with an encoded body (net/form_encoding.h) read as it goes
  // out, which goes once (HttpClient::PostStreamed).
  std::string PostStreamedForm(const std::string& endpoint, BodySource& body);
  // Posts the login fields and extra to endpoint and parses the answer into a
  // new Record. A post that fails after it reached the server (a status, a
  // stall, a close, an answer too large) is the record's failure, as an
  // unreadable answer is; one that never reached it raises, since every later
  // request would fail alike.
  template <class Record>
  std::unique_ptr<Record> RequestRecord(const std::string& endpoint, uint8_t index,
                                        std::initializer_list<std::string> extra = {}) {
    auto record = std::make_unique<Record>(catalogue_);
    std::string answer;
    try {
      answer = PostForm(endpoint, LoginFields(index, extra));
    } catch (const EPostError& e) {
      if (PostNeverSent(e)) throw;
      SetLocalFailure(*record, e.what());
      return record;
    }
    record->ParseResponse(std::move(answer));
    return record;
  }

  const Settings& settings() const { return settings_; }
  const TTolvaMessages& catalogue() const { return catalogue_; }

 private:
  const Settings& settings_;
  HttpClient& http_;
  const TTolvaMessages& catalogue_;
  const RunControl& run_control_;
};

}  // namespace tolva
