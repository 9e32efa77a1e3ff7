#include "net/http_wire.h"

#include <curl/curl.h>

#include <memory>

namespace tolva {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<std::string> HostHeaderValue(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = UrlPart(parsed.get(), CURLUPART_SCHEME, 0);
  auto host = UrlPart(parsed.get(), CURLUPART_HOST, 0);
  auto port = UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  const std::string default_port = *scheme == "https" ? "443" : "80";
  if (*port == default_port) return *host;
  return *host + ":" + *port;
}

std::vector<std::string> PostHeaderLines(const std::string& host, size_t content_length) {
  return {
      "Connection: keep-alive",
      "Content-Type: application/x-www-form-urlencoded",
      "Content-Length: " + std::to_string(content_length),
      "Host: " + host,
      "Accept: text/html, */*",
      "Accept-Encoding: identity",
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
  };
}

std::optional<int> ParseStatusCode(std::string_view status_line) {
  const size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  size_t i = space + 1;
  int code = 0;
  size_t digits = 0;
  while (i < status_line.size() && status_line[i] >= '0' && status_line[i] <= '9') {
    if (digits == 9) return std::nullopt;  // no status code has that many digits
    code = code * 10 + (status_line[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return code;
}

bool IsSuccessAnswer(std::optional<int> status_code, bool has_location) {
  return status_code && *status_code >= 200 && *status_code <= 299 && !has_location;
}

}  // namespace tolva
