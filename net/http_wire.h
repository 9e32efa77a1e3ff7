#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// The value of the Host header for url: the host alone when the port is the
// default of the scheme (80 for http, 443 for https) or not given, else
// host ":" port. Nothing when url cannot be parsed.
std::optional<std::string> HostHeaderValue(const std::string& url);

// The content codings of an answer that the client reads, as the
// Accept-Encoding header lists them: "gzip, deflate" where the transfer
// library decodes them (a proxy or server that compresses its answers), else
// "identity".
std::string AcceptedContentEncodings();

// The header lines ("Name: value", no line end) that every post sends, in
// this order; the transport adds a Cookie line when it holds cookies that
// match the request.
std::vector<std::string> PostHeaderLines(const std::string& host, size_t content_length);

// The status code of a status line: the run of digits right after its first
// space. Nothing when there is no such number.
std::optional<int> ParseStatusCode(std::string_view status_line);

// A post succeeds only on a 2xx answer without a Location header.
bool IsSuccessAnswer(std::optional<int> status_code, bool has_location);

// True when the header line's name, up to its colon, is lower_name in any
// letter case.
bool HeaderNameIs(std::string_view line, std::string_view lower_name);

// True when the header line is a Connection header whose comma-separated
// list holds "keep-alive" in any letter case: the server asks to hold the
// connection open.
bool AsksForKeepAlive(std::string_view header_line);

}  // namespace tolva
