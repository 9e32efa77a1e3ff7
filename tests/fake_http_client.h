#pragma once

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "net/http_errors.h"
#include "platform/errors.h"
#include "tests/scripted_server.h"

namespace tolva::testing {

// Answers posts from a script kept per endpoint (the last part of the URL) and
// records every post, so form operations can be tested without a network.
class FakeHttpClient : public HttpClient {
 public:
  struct RecordedPost {
    std::string url;
    std::vector<std::string> fields;
    Delivery delivery = Delivery::kReusable;
    std::string body;  // as it would go out
    std::string Endpoint() const { return url.substr(url.rfind('/') + 1); }
  };
  // An answer text, or a failure message when fail is set.
  struct Answer {
    std::string text;
    bool fail = false;
    bool never_sent = false;  // the failure happened before the request went out (PostNeverSent)
  };

  void Configure(const HttpSettings& settings) override { configured = settings; }

  std::string PostBody(const std::string& url, const std::string& body, Delivery delivery) override {
    posts.push_back({url, FieldsOf(body), delivery, body});
    std::string endpoint = posts.back().Endpoint();
    if (during_post) during_post(endpoint);
    if (auto failure = failures.find(endpoint); failure != failures.end()) std::rethrow_exception(failure->second);
    auto& queue = answers[endpoint];
    if (queue.empty()) throw Exception("no scripted answer for " + endpoint);
    Answer answer = queue.front();
    if (queue.size() > 1 || !repeat_last) queue.pop_front();
    if (answer.never_sent) throw ETransferError(answer.text, PostStage::kBeforeRequest);
    if (answer.fail) throw Exception(answer.text);
    return answer.text;
  }

  // Reads the body whole, in pieces of read_size, and posts it as PostBody does.
  std::string PostStreamed(const std::string& url, BodySource& source) override {
    std::string body(source.Size(), '\0');
    size_t read = 0;
    while (read < body.size()) {
      const size_t n = source.Read(body.data() + read, std::min(read_size, body.size() - read));
      if (n == 0) throw std::logic_error("the streamed body ended before its size");
      read += n;
    }
    return PostBody(url, body, Delivery::kOnce);
  }

  void CheckConnection(const std::string& url) override {
    checked_urls.push_back(url);
    if (check_failure) throw ETransferError(*check_failure, PostStage::kBeforeRequest);
  }

  void Reply(const std::string& endpoint, std::string text) { answers[endpoint].push_back({std::move(text), false}); }
  void Fail(const std::string& endpoint, std::string message) { answers[endpoint].push_back({std::move(message), true}); }
  // A failure that PostNeverSent takes for one before any byte of the request went out.
  void FailBeforeSending(const std::string& endpoint, std::string message) {
    answers[endpoint].push_back({std::move(message), true, true});
  }

  // Forgets the script and the recorded posts.
  void Reset() {
    posts.clear();
    answers.clear();
    checked_urls.clear();
    check_failure.reset();
  }

  std::vector<std::string> Endpoints() const {
    std::vector<std::string> out;
    for (const auto& p : posts) out.push_back(p.Endpoint());
    return out;
  }

  // The fields of each post to endpoint, in the order of the posts.
  std::vector<std::vector<std::string>> FieldsPostedTo(const std::string& endpoint) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& p : posts) {
      if (p.Endpoint() == endpoint) out.push_back(p.fields);
    }
    return out;
  }

  // The fields of a body as they were before encoding: each name as it was
  // sent, with its "=" and its value decoded.
  static std::vector<std::string> FieldsOf(std::string_view body) {
    std::vector<std::string> fields;
    if (body.empty()) return fields;
    for (size_t start = 0;;) {
      const size_t end = std::min(body.find('&', start), body.size());
      const std::string_view field = body.substr(start, end - start);
      const size_t equals = field.find('=');
      const size_t head = equals == std::string_view::npos ? field.size() : equals + 1;
      fields.push_back(std::string(field.substr(0, head)) + DecodeFormComponent(field.substr(head)));
      if (end == body.size()) return fields;
      start = end + 1;
    }
  }

  // Posts to endpoint raise failure, as the transport raises it.
  void FailWith(const std::string& endpoint, std::exception_ptr failure) { failures[endpoint] = failure; }

  // Called while each post is under way, with its endpoint.
  std::function<void(const std::string& endpoint)> during_post;
  std::map<std::string, std::exception_ptr> failures;
  HttpSettings configured;
  std::vector<RecordedPost> posts;
  std::map<std::string, std::deque<Answer>> answers;
  bool repeat_last = false;  // keep answering with the last scripted answer
  size_t read_size = 65536;  // the most a streamed body is asked for at a time
  std::vector<std::string> checked_urls;     // every CheckConnection, in order
  std::optional<std::string> check_failure;  // set: CheckConnection raises this message
};

}  // namespace tolva::testing
