#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tolva {

// How the client reaches the server; read from TolvaClient.properties.
struct HttpSettings {
  bool https = false;             // Protocol=https: certificate and host name always verified
  std::string ca_cert_file;       // CACertFile: trust store for https, empty = the system's
  long connect_timeout_seconds = 30;    // ConnectTimeout
  long response_timeout_seconds = 300;  // ResponseTimeout
};

// The form's HTTP client: synchronous HTML form posts, nothing else.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Takes effect from the next post on.
  virtual void Configure(const HttpSettings& settings) = 0;

  // Posts fields (each "name=value", the value not yet encoded) to url as an
  // application/x-www-form-urlencoded body, in list order. Returns the body of
  // a success answer byte for byte; raises on every other outcome, with the
  // failure's message as what().
  virtual std::string Post(const std::string& url, const std::vector<std::string>& fields) = 0;
};

// The client on libcurl: one handle, and the cookie store, for the object's life.
std::unique_ptr<HttpClient> NewCurlHttpClient();

}  // namespace tolva
