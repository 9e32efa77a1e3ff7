#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "net/form_encoding.h"
#include "net/http_settings.h"

namespace tolva {

// How a post may travel to the server.
enum class Delivery {
  // May go on a kept connection; when that connection turns out closed before
  // a byte of answer arrived, it is sent once more on a new one.
  kReusable,
  // Not idempotent (an upload): goes on a connection that has carried no
  // request yet, and is never sent a second time, by the client or libcurl.
  kOnce,
};

// A request body made piece by piece as it goes out, so that a large one is
// never held whole; its size is known before the first piece.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The body's bytes in all, sent as its Content-Length.
  virtual size_t Size() const = 0;
  // Writes the body's next bytes to buffer, at most max and at least one
  // while any are left; the count written, 0 once the body is all read.
  virtual size_t Read(char* buffer, size_t max) = 0;
};

// The form's HTTP client: synchronous HTML form posts, nothing else.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Takes effect from the next post on.
  virtual void Configure(const HttpSettings& settings) = 0;

  // Posts fields (each "name=value", the value not yet encoded) to url as an
  // application/x-www-form-urlencoded body, in list order (EncodeFormBody);
  // returns and raises as PostBody.
  std::string Post(const std::string& url, const std::vector<std::string>& fields) {
    return PostBody(url, EncodeFormBody(fields), Delivery::kReusable);
  }

  // Posts body, an application/x-www-form-urlencoded body already encoded
  // (net/form_encoding.h), to url as it stands. Returns the body of
  // a success answer (2xx without Location) byte for byte; raises an
  // EPostError on every other outcome, with the failure's message as what()
  // (net/http_errors.h): the status line of any other answer, "Socket Error #
  // <errno>" CR LF and the system's text, "Connection Closed Gracefully.", a
  // limit's text, or libcurl's own message. A connection is kept for the next
  // post only when the answer asked for it; after a kOnce post the server
  // took, a new one is opened ahead for the next post that needs one. How the
  // post may be resent is delivery's; nothing else is ever sent twice.
  virtual std::string PostBody(const std::string& url, const std::string& body, Delivery delivery) = 0;

  // As PostBody with Delivery::kOnce, the body read from body while it goes
  // out: once, from its start, never more than Size() bytes; the request is
  // the same bytes as PostBody's with that body. What a Read raises fails
  // the post as raised; a body that ends short of Size() fails it as an
  // ETransferError.
  virtual std::string PostStreamed(const std::string& url, BodySource& body) = 0;

  // Resolves the host of url, connects, and for https completes the TLS
  // handshake with its certificate and host checks; sends no request. Raises
  // as Post does for the same failure.
  virtual void CheckConnection(const std::string& url) = 0;
};

// The client on libcurl: one handle, and the cookie store, for the object's life.
std::unique_ptr<HttpClient> NewCurlHttpClient();

}  // namespace tolva
