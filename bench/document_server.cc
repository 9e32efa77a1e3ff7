// The loopback server of the document and upload benchmarks in scripts/bench:
// it answers a download-only run of the client with one order confirmation of
// K lines, and answers a plain download of that confirmation (curl) the same
// way, so that both are measured against one server that costs next to
// nothing; it also accepts uploads, so that a run uploading one large order
// file is measured the same way.
//
//   tolva_document_server --lines K [--document FILE] [--max-seconds S]
//                         [--order-number NAME] [--confirmation NAME]
//                         [--receipt NAME] [--upload NAME]
//
// Prints "listening on 127.0.0.1:PORT" once it listens. Every POST whose path
// ends in "/" + NAME is answered by the endpoint of that name:
//   order number: system order number 1, or 0 once the receipt of 1 was
//                 confirmed (and then 1 again, so that every run gets one);
//   confirmation: the K-line confirmation, whatever number is asked for;
//   receipt:      success;
//   upload:       success with system order number 1; prints "upload of N
//                 bytes" with the size of the request's body.
// Anything else gets 404. With --document it first writes FILE with the lines
// as the client must save them (each followed by CR LF). Serves one
// connection at a time, keeps it open between requests, and ends with exit
// code 0 on SIGTERM or SIGINT, or by itself after S seconds (default 300).
// Exit code 2 on a bad command line.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/loopback_socket.h"

namespace {

using tolva::LoopbackSocket;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWait{200};

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void RequestStop(int) { stop_requested = 1; }

// True until the deadline passes or a stop is requested.
bool Serving(Clock::time_point deadline) { return stop_requested == 0 && Clock::now() < deadline; }

struct Options {
  long lines = 0;
  std::string document;
  double max_seconds = 300;
  std::string order_number = "ordernumber";
  std::string confirmation = "confirmation";
  std::string receipt = "confirmreceipt";
  std::string upload = "upload";
};

constexpr char kUsage[] =
    "Usage: tolva_document_server --lines K [--document FILE] [--max-seconds S]\n"
    "                             [--order-number NAME] [--confirmation NAME] [--receipt NAME]\n"
    "                             [--upload NAME]\n";

bool ParseOptions(const std::vector<std::string>& args, Options& options) {
  std::map<std::string, std::string*> names = {{"--document", &options.document},
                                               {"--order-number", &options.order_number},
                                               {"--confirmation", &options.confirmation},
                                               {"--receipt", &options.receipt},
                                               {"--upload", &options.upload}};
  try {
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--lines") {
        options.lines = std::stol(args[i + 1]);
      } else if (args[i] == "--max-seconds") {
        options.max_seconds = std::stod(args[i + 1]);
      } else if (auto it = names.find(args[i]); it != names.end()) {
        *it->second = args[i + 1];
      } else {
        return false;
      }
    }
  } catch (const std::exception&) {
    return false;
  }
  return args.size() % 2 == 0 && options.lines > 0;
}

// Line n of the confirmation: an article line of some 80 characters; the last
// line ends in the 15 digits of the check text.
std::string DocumentLine(long n, long count) {
  char line[128];
  if (n == count) {
    std::snprintf(line, sizeof line, "CONFIRMED %ld LINES CHECK %015ld", count, count * 7919 % 1000000000000000);
  } else {
    std::snprintf(line, sizeof line,
                  "%ld ART %06ld POS %02ld BRAKE PADS & CABLES 50%%+ QTY %04ld EUR %08ld STORE 0815", n,
                  100000 + n % 900000, n % 100, n % 10000, n * 37 % 100000000);
  }
  return line;
}

std::string HttpAnswer(int status, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

struct Answers {
  std::string confirmation;
  std::string number_one = HttpAnswer(200, "resultcode=1\r\nresultmessage=ok\r\nsystemordernumber=1");
  std::string number_none = HttpAnswer(200, "resultcode=1\r\nresultmessage=none\r\nsystemordernumber=0");
  std::string receipt = HttpAnswer(200, "resultcode=1\r\nsourceflag=0\r\nresultmessage=receipt noted");
  std::string upload = HttpAnswer(200, "resultcode=1\r\nresultmessage=ok\r\nsystemordernumber=1");
  std::string not_found = HttpAnswer(404, "");
};

// Builds the confirmation answer; writes the saved form to document_path
// unless it is empty.
bool PrepareConfirmation(const Options& options, Answers& answers) {
  std::string body = "resultcode=1\r\nresultmessage=ok\r\nchecksum1=" + std::to_string(options.lines) + "\r\n";
  std::string saved;
  std::string last;
  for (long n = 1; n <= options.lines; ++n) {
    last = DocumentLine(n, options.lines);
    body += "line" + std::to_string(n) + "=" + last + "\r\n";
    if (!options.document.empty()) saved += last + "\r\n";
  }
  body += "checksum2=" + last.substr(last.size() - 15);
  answers.confirmation = HttpAnswer(200, body);
  if (options.document.empty()) return true;
  std::FILE* file = std::fopen(options.document.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(saved.data(), 1, saved.size(), file) == saved.size();
  return std::fclose(file) == 0 && written;
}

bool EndsWithSegment(std::string_view path, const std::string& name) {
  return path.size() > name.size() && path.substr(path.size() - name.size()) == name &&
         path[path.size() - name.size() - 1] == '/';
}

// The value of the Content-Length header of a request head, or -1 without one.
long ContentLength(std::string_view head) {
  for (size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    constexpr std::string_view kName = "content-length:";
    if (line.size() <= kName.size()) continue;
    std::string lower(line.substr(0, kName.size()));
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == kName) return std::stol(std::string(line.substr(kName.size())));
  }
  return -1;
}

class DocumentServer {
 public:
  DocumentServer(const Options& options, Answers answers) : options_(options), answers_(std::move(answers)) {}

  // Serves connections until the deadline.
  void Run(LoopbackSocket& listener, Clock::time_point deadline) {
    while (Serving(deadline)) {
      LoopbackSocket connection = listener.Accept(kWait);
      if (connection.valid()) Serve(connection, deadline);
    }
  }

 private:
  void Serve(LoopbackSocket& connection, Clock::time_point deadline) {
    std::string in;
    while (Serving(deadline)) {
      size_t head_end = in.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        if (!Receive(connection, in, deadline)) return;
        continue;
      }
      long length = ContentLength(std::string_view(in).substr(0, head_end));
      size_t request_end = head_end + 4 + static_cast<size_t>(length < 0 ? 0 : length);
      if (in.size() < request_end) {
        if (!Receive(connection, in, deadline)) return;
        continue;
      }
      std::string_view request_line = std::string_view(in).substr(0, in.find("\r\n"));
      if (!connection.SendAll(AnswerTo(request_line, request_end - head_end - 4), std::chrono::seconds(10))) return;
      in.erase(0, request_end);
    }
  }

  static bool Receive(LoopbackSocket& connection, std::string& in, Clock::time_point deadline) {
    LoopbackSocket::ReceiveResult result;
    do {
      result = connection.Receive(in, kWait);
    } while (result == LoopbackSocket::ReceiveResult::kTimedOut && Serving(deadline));
    return result == LoopbackSocket::ReceiveResult::kData;
  }

  const std::string& AnswerTo(std::string_view request_line, size_t body_size) {
    size_t path_start = request_line.find(' ') + 1;
    std::string_view path = request_line.substr(path_start, request_line.find(' ', path_start) - path_start);
    if (request_line.substr(0, 5) != "POST ") return answers_.not_found;
    if (EndsWithSegment(path, options_.confirmation)) return answers_.confirmation;
    if (EndsWithSegment(path, options_.upload)) {
      std::printf("upload of %zu bytes\n", body_size);
      std::fflush(stdout);
      return answers_.upload;
    }
    if (EndsWithSegment(path, options_.receipt)) {
      receipt_noted_ = true;
      return answers_.receipt;
    }
    if (EndsWithSegment(path, options_.order_number)) {
      const bool none = receipt_noted_;
      receipt_noted_ = false;
      return none ? answers_.number_none : answers_.number_one;
    }
    return answers_.not_found;
  }

  const Options& options_;
  Answers answers_;
  bool receipt_noted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    Answers answers;
    if (!PrepareConfirmation(options, answers)) {
      std::fprintf(stderr, "tolva_document_server: cannot write %s\n", options.document.c_str());
      return 1;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.max_seconds));
    LoopbackSocket listener = LoopbackSocket::Listen();
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(listener.LocalPort()));
    std::fflush(stdout);
    DocumentServer(options, std::move(answers)).Run(listener, deadline);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolva_document_server: %s\n", e.what());
    return 1;
  }
}
