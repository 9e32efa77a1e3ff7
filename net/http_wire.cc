/*
 * Works out the Host value of a URL, builds the header lines of a post, and reads what the
 * answer's status line and Connection header say. Nothing is kept between calls: libcurl splits
 * the URL, and the rest scans text in place. ParseStatusCode returns the optional that
 * IsSuccessAnswer takes, so an unreadable status line ends as a failure without a check in
 * between.
 */
#include "net/http_wire.h"

#include <curl/curl.h>

#include <memory>

namespace tolva {

namespace {

// Compares against the ASCII range itself, so the locale has no say and bytes outside A to Z pass
// unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds text but not lower, which must already be in lower case: a capital letter in it would
// never match.
bool SameAsciiIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (LowerAscii(text[i]) != lower[i]) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // libcurl allocated raw, so it goes back through curl_free, even if making the string copy
  // throws.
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

std::string AcceptedContentEncodings() {
  // libcurl decodes gzip and deflate only when built with zlib.
  const curl_version_info_data* library = curl_version_info(CURLVERSION_NOW);
  return (library->features & CURL_VERSION_LIBZ) != 0 ? "gzip, deflate" : "identity";
}

std::vector<std::string> PostHeaderLines(const std::string& host, size_t content_length) {
  return {
      "Connection: keep-alive",
      "Content-Type: application/x-www-form-urlencoded",
      "Content-Length: " + std::to_string(content_length),
      "Host: " + host,
      "Accept: text/html, */*",
      "Accept-Encoding: " + AcceptedContentEncodings(),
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
    // Nine digits reach 999999999 at most, which fits a 32-bit int; a tenth ends the parse before
    // code can overflow.
    if (digits == 9) return std::nullopt;  // no status code has that many digits
    code = code * 10 + (status_line[i] - '0');
    ++i;
    ++digits;
  }
  // A second space after the first lands here, as in "HTTP/1.0  200 OK".
  if (digits == 0) return std::nullopt;
  return code;
}

bool IsSuccessAnswer(std::optional<int> status_code, bool has_location) {
  return status_code && *status_code >= 200 && *status_code <= 299 && !has_location;
}

bool HeaderNameIs(std::string_view line, std::string_view lower_name) {
  // The size test comes first so that the colon's index exists.
  return line.size() > lower_name.size() && line[lower_name.size()] == ':' &&
         SameAsciiIgnoringCase(line.substr(0, lower_name.size()), lower_name);
}

bool AsksForKeepAlive(std::string_view header_line) {
  if (!HeaderNameIs(header_line, "connection")) return false;
  std::string_view rest = header_line.substr(header_line.find(':') + 1);
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a comma, substr takes all that is left. "Connection: Upgrade, keep-alive \r\n" is
    // tried as "Upgrade", then as "keep-alive" once the blanks and line end are trimmed.
    if (SameAsciiIgnoringCase(TrimBlanks(rest.substr(0, comma)), "keep-alive")) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace tolva
