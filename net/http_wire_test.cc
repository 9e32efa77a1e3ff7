/*
 * Checks the header building and answer reading of net/http_wire.h, without a network. Most tests
 * are tables: a struct holds one input with its expected result, a parameterized fixture carries
 * it, and a single TEST_P body compares the two for each row. A new case is therefore a new row,
 * not a new test body. The two tests that depend on libcurl's build take the expected coding from
 * the library or from the function itself, not from a fixed text.
 */
#include "net/http_wire.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace tolva {
namespace {

struct HostCase {
  std::string url;
  // Empty when the URL must be refused, not merely when it has no port.
  std::optional<std::string> host;
};

class HostHeaderValueTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostHeaderValueTest, CarriesThePortUnlessItIsTheDefault) {
  EXPECT_EQ(HostHeaderValue(GetParam().url), GetParam().host);
}

// The default belongs to the scheme, so 443 under http and 80 under https keep their port while
// the reverse pairs lose it. The IPv6 row shows that the brackets stay in the value, and the
// "//up" row that a doubled slash in the path does no harm. A port without a host, and an empty
// URL, give nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, HostHeaderValueTest,
    ::testing::Values(HostCase{"http://orders.example.com:80/tolva/up", "orders.example.com"},
                      HostCase{"http://orders.example.com:8080/tolva/up", "orders.example.com:8080"},
                      HostCase{"http://orders.example.com/tolva/up", "orders.example.com"},
                      HostCase{"http://orders.example.com:443/x", "orders.example.com:443"},
                      HostCase{"https://orders.example.com:443/x", "orders.example.com"},
                      HostCase{"https://orders.example.com:80/x", "orders.example.com:80"},
                      HostCase{"https://orders.example.com:8443/x", "orders.example.com:8443"},
                      HostCase{"http://127.0.0.1:81//up", "127.0.0.1:81"},
                      HostCase{"http://[::1]:8080/x", "[::1]:8080"},
                      HostCase{"http://:8080/x", std::nullopt},
                      HostCase{"", std::nullopt}));

TEST(PostHeaderLinesTest, TheHeadersOfEveryPost) {
  const std::vector<std::string> expected = {
      "Connection: keep-alive",
      "Content-Type: application/x-www-form-urlencoded",
      "Content-Length: 42",
      "Host: orders.example.com:8080",
      "Accept: text/html, */*",
      "Accept-Encoding: " + AcceptedContentEncodings(),
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
  };
  // Compares the whole list, so a header added, dropped, reordered or respelled fails here.
  EXPECT_EQ(PostHeaderLines("orders.example.com:8080", 42), expected);
}

TEST(AcceptedContentEncodingsTest, OffersCompressionOnlyWhereTheLibraryDecodesIt) {
  // Asks the linked library at run time, as the function does, so the test holds for libcurl built
  // with or without zlib.
  const bool decodes = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
  EXPECT_EQ(AcceptedContentEncodings(), decodes ? "gzip, deflate" : "identity");
}

struct StatusCase {
  std::string line;
  std::optional<int> code;
};

class ParseStatusCodeTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ParseStatusCodeTest, TakesTheNumberAfterTheFirstSpace) {
  EXPECT_EQ(ParseStatusCode(GetParam().line), GetParam().code);
}

// The number may end the line, as in "HTTP/1.0 204". Two spaces give nothing, because the
// character after the first space must be a digit. The last row has 13 digits, past the nine that
// the parser accepts, and must give nothing rather than an overflowed number.
INSTANTIATE_TEST_SUITE_P(Table, ParseStatusCodeTest,
                         ::testing::Values(StatusCase{"HTTP/1.0 200 OK", 200},
                                           StatusCase{"HTTP/1.1 302 Found", 302},
                                           StatusCase{"HTTP/1.0 204", 204},
                                           StatusCase{"HTTP/1.0 100 Continue", 100},
                                           StatusCase{"HTTP/1.0 OK", std::nullopt},
                                           StatusCase{"HTTP/1.0  200 OK", std::nullopt},
                                           StatusCase{"HTTP/1.0", std::nullopt},
                                           StatusCase{"", std::nullopt},
                                           StatusCase{"HTTP/1.0 2000000000000 Big", std::nullopt}));

struct SuccessCase {
  std::optional<int> code;
  bool has_location;
  bool success;
};

class IsSuccessAnswerTest : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(IsSuccessAnswerTest, OnlyA2xxWithoutLocation) {
  EXPECT_EQ(IsSuccessAnswer(GetParam().code, GetParam().has_location), GetParam().success);
}

// 199, 200, 299 and 300 pin both ends of the range. The pair of 200 rows differs in has_location
// alone, which shows that a redirect target turns a success into a failure. The last row stands
// for a status line without a number.
INSTANTIATE_TEST_SUITE_P(Table, IsSuccessAnswerTest,
                         ::testing::Values(SuccessCase{200, false, true}, SuccessCase{204, false, true},
                                           SuccessCase{299, false, true}, SuccessCase{200, true, false},
                                           SuccessCase{199, false, false}, SuccessCase{300, false, false},
                                           SuccessCase{302, false, false}, SuccessCase{401, false, false},
                                           SuccessCase{500, false, false},
                                           SuccessCase{std::nullopt, false, false}));

struct KeepAliveCase {
  std::string line;  // as the header callback hands it over, line end included
  bool asks;
};

class AsksForKeepAliveTest : public ::testing::TestWithParam<KeepAliveCase> {};

TEST_P(AsksForKeepAliveTest, OnlyAConnectionHeaderListingKeepAlive) {
  // Streams the line because the comparison by itself would print just two booleans on a failure.
  EXPECT_EQ(AsksForKeepAlive(GetParam().line), GetParam().asks) << GetParam().line;
}

// The accepted rows vary letter case, the blank after the colon, the line end and the place in the
// list. The refused ones guard against loose matching: "keep-alived" against a prefix match of the
// value, "Proxy-Connection" and "X-Connection" against a suffix match of the name, and
// "Keep-Alive: timeout=5" against looking for the word anywhere in the line.
INSTANTIATE_TEST_SUITE_P(Table, AsksForKeepAliveTest,
                         ::testing::Values(KeepAliveCase{"Connection: keep-alive\r\n", true},
                                           KeepAliveCase{"connection: Keep-Alive\r\n", true},
                                           KeepAliveCase{"CONNECTION:KEEP-ALIVE", true},
                                           KeepAliveCase{"Connection: Upgrade, keep-alive \r\n", true},
                                           KeepAliveCase{"Connection: close\r\n", false},
                                           KeepAliveCase{"Connection: keep-alived\r\n", false},
                                           KeepAliveCase{"Connection: \r\n", false},
                                           KeepAliveCase{"Keep-Alive: timeout=5\r\n", false},
                                           KeepAliveCase{"Proxy-Connection: keep-alive\r\n", false},
                                           KeepAliveCase{"X-Connection: keep-alive\r\n", false}));

}  // namespace
}  // namespace tolva
