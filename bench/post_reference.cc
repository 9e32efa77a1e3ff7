// The yardstick of scripts/bench: one process that makes a run's posts and
// nothing else - the same form fields the client sends, through the
// project's HTTP client on one reused connection (the uploads each on a new
// one with --upload-once) - and prints how long the posts took. Reading the
// order files and building the fields happen before the clock starts; the
// answers are checked after it stops.
//
//   tolva_post_reference --base-url URL --orders DIR --username U --password P
//                        --version V --expert-code E [--whole-run]
//                        [--upload NAME] [--confirmation NAME] [--receipt NAME]
//                        [--order-number NAME] [--upload-once] [--ca-file FILE]
//                        [--curl-config FILE [--first-number N]]
//
// Posts one upload per DIR/*_?.txt, in byte order of the names, to URL +
// upload name. With --whole-run it makes every post of the client's order
// run instead: after each upload the confirmation and its receipt for the
// system order number of the answer, and at the end one request for a
// further order number. Every post may go on the kept connection; with
// --upload-once the uploads go as the client sends them, once and on a new
// connection (Delivery::kOnce). A URL of https is trusted through the CA
// file given (the system's trust store without). Prints one line:
//   reference: N posts in S s, P posts/s, C us per post
// Exit code 1 when a post fails or an answer is not a success, 2 on a bad
// command line.
//
// With --curl-config it posts nothing and writes FILE instead: a config for
// one curl process (curl -K FILE) that makes the same posts with the same
// bodies, one after the other on the connection curl keeps; the system order
// numbers of a whole run are those a fresh server gives, N on (1001).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "platform/env.h"
#include "server/tolva_order_classes.h"

namespace {

using tolva::DirEntry;
using tolva::Env;
using tolva::ShareMode;
using tolva::TUpData;

struct Options {
  std::string base_url;
  std::string orders_dir;
  std::string username, password, version, expert_code;
  bool whole_run = false;
  bool upload_once = false;
  std::string ca_file;
  std::string curl_config;
  std::string first_number = "1001";
  std::string upload = "upload";
  std::string confirmation = "confirmation";
  std::string receipt = "confirmreceipt";
  std::string order_number = "ordernumber";
};

constexpr char kUsage[] =
    "Usage: tolva_post_reference --base-url URL --orders DIR --username U --password P\n"
    "                            --version V --expert-code E [--whole-run]\n"
    "                            [--upload NAME] [--confirmation NAME] [--receipt NAME]\n"
    "                            [--order-number NAME] [--upload-once] [--ca-file FILE]\n"
    "                            [--curl-config FILE [--first-number N]]\n";

bool ParseOptions(const std::vector<std::string>& args, Options& options) {
  std::map<std::string, std::string*> valued = {
      {"--base-url", &options.base_url},         {"--orders", &options.orders_dir},
      {"--username", &options.username},         {"--password", &options.password},
      {"--version", &options.version},           {"--expert-code", &options.expert_code},
      {"--upload", &options.upload},             {"--confirmation", &options.confirmation},
      {"--receipt", &options.receipt},           {"--order-number", &options.order_number},
      {"--ca-file", &options.ca_file},           {"--curl-config", &options.curl_config},
      {"--first-number", &options.first_number},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--whole-run") {
      options.whole_run = true;
      continue;
    }
    if (args[i] == "--upload-once") {
      options.upload_once = true;
      continue;
    }
    auto it = valued.find(args[i]);
    if (it == valued.end() || i + 1 == args.size()) return false;
    *it->second = args[++i];
  }
  if (options.base_url.empty() || options.orders_dir.empty()) return false;
  if (options.orders_dir.back() != '/') options.orders_dir += '/';
  return true;
}

// Order files are NUMBER_LETTER.txt.
bool IsOrderFile(const std::string& name) {
  return name.size() > 6 && name.compare(name.size() - 4, 4, ".txt") == 0 && name[name.size() - 6] == '_';
}

// The upload's fields in the client's order: the login, one field per line of
// non-zero length, the dealer order number and the two check values.
std::vector<std::string> UploadFields(const std::string& name, const std::string& content,
                                      const std::vector<std::string>& login) {
  TUpData up_data = TUpData::FromContent(content);
  std::vector<std::string> fields = login;
  int n = 0;
  for (std::string_view line : up_data.Lines()) {
    if (!line.empty()) fields.push_back("line" + std::to_string(++n) + "=" + std::string(line));
  }
  const std::string base = name.substr(0, name.size() - 4);
  fields.push_back("dealerordernumber=" + base.substr(0, base.size() - 2));
  fields.push_back("checksum1=" + std::to_string(up_data.LineCount));
  fields.push_back("checksum2=" + up_data.Checksum2);
  return fields;
}

// The value of name in an answer of name=value lines; empty when missing.
std::string AnswerValue(const std::string& answer, const std::string& name) {
  const std::string key = name + "=";
  for (size_t at = 0; at < answer.size();) {
    size_t end = answer.find('\n', at);
    if (end == std::string::npos) end = answer.size();
    if (answer.compare(at, key.size(), key) == 0) {
      std::string value = answer.substr(at + key.size(), end - at - key.size());
      if (!value.empty() && value.back() == '\r') value.pop_back();
      return value;
    }
    at = end + 1;
  }
  return {};
}

// A value of a curl config line, quoted as curl reads it.
std::string CurlQuoted(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// The curl config of the posts (see the head of this file).
int WriteCurlConfig(const Options& options, const std::vector<std::vector<std::string>>& uploads,
                    const std::vector<std::string>& login) {
  std::FILE* out = std::fopen(options.curl_config.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "tolva_post_reference: cannot write %s\n", options.curl_config.c_str());
    return 1;
  }
  bool first = true;
  auto post = [&](const std::string& endpoint, const std::vector<std::string>& fields) {
    if (!first) std::fputs("next\n", out);
    first = false;
    std::fprintf(out, "url = %s\ndata-binary = %s\noutput = \"/dev/null\"\nfail\nsilent\nshow-error\n",
                 CurlQuoted(options.base_url + endpoint).c_str(), CurlQuoted(tolva::EncodeFormBody(fields)).c_str());
  };
  int64_t number = std::stoll(options.first_number);
  for (const std::vector<std::string>& fields : uploads) {
    post(options.upload, fields);
    if (!options.whole_run) continue;
    std::vector<std::string> numbered = login;
    numbered.push_back("systemordernumber=" + std::to_string(number++));
    post(options.confirmation, numbered);
    post(options.receipt, numbered);
  }
  if (options.whole_run) post(options.order_number, login);
  return std::fclose(out) == 0 ? 0 : 1;
}

struct Post {
  std::string endpoint;
  std::string answer;
};

int Run(const Options& options) {
  const std::vector<std::string> login = {"username=" + options.username, "password=" + options.password,
                                          "versionnumber=" + options.version,
                                          "expertcode=" + options.expert_code};
  Env* env = Env::Default();
  std::vector<std::string> names;
  for (const DirEntry& entry : env->ListDirectory(options.orders_dir)) {
    if (!entry.is_directory && IsOrderFile(entry.name)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::vector<std::string>> uploads;
  uploads.reserve(names.size());
  for (const std::string& name : names) {
    const std::string content = env->OpenHeld(options.orders_dir + name, ShareMode::kDenyWrite)->ReadAll();
    uploads.push_back(UploadFields(name, content, login));
  }
  if (uploads.empty()) {
    std::fprintf(stderr, "tolva_post_reference: no order files in %s\n", options.orders_dir.c_str());
    return 1;
  }
  if (!options.curl_config.empty()) return WriteCurlConfig(options, uploads, login);
  auto with_number = [&login](const std::string& number) {
    std::vector<std::string> fields = login;
    fields.push_back("systemordernumber=" + number);
    return fields;
  };

  std::unique_ptr<tolva::HttpClient> client = tolva::NewCurlHttpClient();
  tolva::HttpSettings settings;
  settings.https = options.base_url.rfind("https:", 0) == 0;
  settings.ca_cert_file = options.ca_file;
  client->Configure(settings);
  std::vector<Post> posts;
  posts.reserve(uploads.size() * (options.whole_run ? 3 : 1) + 1);
  auto post = [&](const std::string& endpoint, const std::vector<std::string>& fields,
                  tolva::Delivery delivery = tolva::Delivery::kReusable) -> const std::string& {
    posts.push_back({endpoint, client->PostBody(options.base_url + endpoint, tolva::EncodeFormBody(fields), delivery)});
    return posts.back().answer;
  };
  const tolva::Delivery upload_delivery = options.upload_once ? tolva::Delivery::kOnce : tolva::Delivery::kReusable;
  const auto start = std::chrono::steady_clock::now();
  for (const std::vector<std::string>& fields : uploads) {
    const std::string& answer = post(options.upload, fields, upload_delivery);
    if (!options.whole_run) continue;
    const std::string number = AnswerValue(answer, "systemordernumber");
    post(options.confirmation, with_number(number));
    post(options.receipt, with_number(number));
  }
  if (options.whole_run) post(options.order_number, login);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  for (size_t i = 0; i < posts.size(); ++i) {
    if (AnswerValue(posts[i].answer, "resultcode") != "1") {
      std::fprintf(stderr, "tolva_post_reference: post %zu (%s) failed: %s\n", i + 1, posts[i].endpoint.c_str(),
                   posts[i].answer.c_str());
      return 1;
    }
  }
  const double seconds = elapsed.count();
  const double count = static_cast<double>(posts.size());
  std::printf("reference: %zu posts in %.3f s, %.0f posts/s, %.1f us per post\n", posts.size(), seconds,
              count / seconds, seconds * 1e6 / count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolva_post_reference: %s\n", e.what());
    return 1;
  }
}
