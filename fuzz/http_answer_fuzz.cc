// The HTTP layer's handling of whatever a server sends back: the fuzzer's
// bytes are the raw answer to a real post on a loopback connection. Post must
// either return a body or raise a post failure (tolva::EPostError), never
// anything else, and must be done within a few seconds; a body comes back
// only from an answer with a 2xx status line, never holds more than was sent
// nor more than the size limit; and since the server always reads the
// request, no failure may claim that the request never went out.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net/http_client.h"
#include "net/http_errors.h"
#include "net/http_wire.h"
#include "platform/errors.h"
#include "tests/scripted_server.h"

namespace {

using namespace tolva::fuzz;
using Clock = std::chrono::steady_clock;

constexpr auto kPostLimit = std::chrono::seconds(4);
constexpr size_t kMaxResponseBytes = 4096;
// The server records every request; a fresh one now and then keeps that small.
constexpr int kPostsPerServer = 256;

// A header line ends at its LF (a lone CR is part of it); libcurl takes the
// "HTTP/" of a status line in any letter case, and the client reads the code
// from the status line itself.
bool HasSuccessStatusLine(const std::string& raw) {
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    std::string line = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? raw.size() : end + 1;
    if (!reference::SameAscii(line.substr(0, 5), "HTTP/")) continue;
    std::optional<int> code = tolva::ParseStatusCode(line);
    if (code && *code >= 200 && *code <= 299) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<tolva::ScriptedServer> server;
  static int posts = 0;
  if (!server || posts++ % kPostsPerServer == 0) {
    server.reset();
    server = std::make_unique<tolva::ScriptedServer>();
  }

  // The last byte chooses how the answer is sent: bit 0 resets the connection
  // after it, the rest is the size of the pieces it is sent in (0: at once).
  FuzzedDataProvider provider(data, size);
  const uint8_t how = provider.ConsumeIntegral<uint8_t>();
  const std::string raw = provider.ConsumeRemainingBytesAsString();
  tolva::Reply reply = tolva::Reply::Raw(raw);
  if (how >> 1) reply = std::move(reply).InPieces(how >> 1, std::chrono::milliseconds(0));
  if (how & 1) reply.ending = tolva::Reply::Ending::kReset;
  server->Enqueue(std::move(reply));

  std::unique_ptr<tolva::HttpClient> client = tolva::NewCurlHttpClient();
  tolva::HttpSettings settings;
  settings.connect_timeout_seconds = 2;
  settings.response_timeout_seconds = 2;
  settings.post_timeout_seconds = 3;
  settings.max_response_bytes = kMaxResponseBytes;
  client->Configure(settings);
  const std::vector<std::string> fields = {"username=dealer", "password=secret", "versionnumber=1.0",
                                           "expertcode=pom", "systemordernumber=815"};

  const Clock::time_point start = Clock::now();
  std::optional<std::string> body;
  try {
    body = client->Post(server->Url("/tolva/conf"), fields);
  } catch (const tolva::EPostError& e) {
    // A failed post, as the caller expects it.
    if (tolva::PostNeverSent(e)) Fail("a failure after the request went out claims it never did", e.what());
  } catch (const std::exception& e) {
    Fail("Post raised something other than tolva::EPostError", typeid(e).name() + std::string(": ") + e.what());
  } catch (...) {
    Fail("Post raised something that is no exception class");
  }
  const auto took = Clock::now() - start;
  if (took > kPostLimit) {
    Fail("Post took too long",
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
  }
  if (body) {
    if (!HasSuccessStatusLine(raw)) Fail("a body came back from an answer without a 2xx status", Quoted(raw));
    if (body->size() > raw.size()) Fail("the body is longer than the answer", Quoted(raw));
    if (body->size() > kMaxResponseBytes) Fail("the body is longer than the size limit", Quoted(raw));
  }
  return 0;
}
