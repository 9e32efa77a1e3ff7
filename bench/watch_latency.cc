// The latency of the watching client, for scripts/bench watch: from the
// rename of an order file into the upload directory of a running
// `TolvaClient A --watch` to the upload's entry in the server's journal, on
// this program's monotonic clock. The orders come as a business system
// hands them over:
//   serial: each a random 0.1 to 2 s after the previous one reached the server;
//   random: at random moments, the gaps exponential with a mean of 1 s,
//           whether or not the earlier ones have gone;
//   burst:  all at once.
//
//   tolva_watch_latency MODE WORKSPACE JOURNAL ORDERS SETTLE_SECONDS SEED
//
// Prints the median, the 99th percentile and the largest latency, and exits
// non-zero when an order does not arrive within SETTLE_SECONDS + 30 s or the
// median exceeds SETTLE_SECONDS + 0.5 s or the 99th percentile
// SETTLE_SECONDS + 1.5 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads what the server appends to its journal.
class JournalTail {
 public:
  explicit JournalTail(std::string path) : path_(std::move(path)) {}

  // The dealer order numbers of the uploads appended since the last call.
  std::vector<std::string> NewUploads() {
    std::ifstream journal(path_, std::ios::binary);
    journal.seekg(static_cast<std::streamoff>(read_));
    std::string more((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
    pending_ += more;
    read_ += more.size();
    static const std::string kDealer = "[\"dealerordernumber\",\"";
    std::vector<std::string> numbers;
    for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
      const std::string line = pending_.substr(0, end);
      size_t at = line.find(kDealer);
      if (line.find("\"endpoint\":\"upload\"") == std::string::npos || at == std::string::npos) continue;
      at += kDealer.size();
      numbers.push_back(line.substr(at, line.find('"', at) - at));
    }
    return numbers;
  }

 private:
  std::string path_;
  size_t read_ = 0;
  std::string pending_;  // the start of a line not yet complete
};

std::string OrderText(int number) {
  return std::to_string(number) + ";2026-03-14;DEALER 4711\r\nART 100200 BRAKE PADS FRONT QTY 0004\r\nTOTAL 00012345\r\n";
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// The orders of one measurement: each written under another name, renamed
// into the upload directory when its time comes, and timed until the server
// has it.
class Arrivals {
 public:
  Arrivals(std::string workspace, JournalTail& journal, double limit_seconds)
      : workspace_(std::move(workspace)), journal_(journal), limit_(limit_seconds) {}

  void Drop(int number) {
    const std::string name = std::to_string(number) + "_A.txt";
    const std::string written = workspace_ + "/" + name + ".tmp";
    std::ofstream(written, std::ios::binary) << OrderText(number);
    renamed_[std::to_string(number)] = Clock::now();
    std::filesystem::rename(written, workspace_ + "/upload/" + name);
  }

  // Takes what the server has; false once an order waited too long.
  bool Collect() {
    const Clock::time_point now = Clock::now();
    for (const std::string& number : journal_.NewUploads()) {
      auto renamed = renamed_.find(number);
      if (renamed == renamed_.end() || arrived_.contains(number)) continue;
      arrived_[number] = std::chrono::duration<double>(now - renamed->second).count();
    }
    for (const auto& [number, renamed] : renamed_) {
      if (!arrived_.contains(number) && now - renamed > std::chrono::duration<double>(limit_)) {
        std::printf("order %s did not reach the server within %.1f s: MISSED\n", number.c_str(), limit_);
        return false;
      }
    }
    return true;
  }

  bool Arrived(int number) const { return arrived_.contains(std::to_string(number)); }
  size_t ArrivedCount() const { return arrived_.size(); }
  std::vector<double> Latencies() const {
    std::vector<double> latencies;
    for (const auto& [number, seconds] : arrived_) latencies.push_back(seconds);
    return latencies;
  }

 private:
  std::string workspace_;
  JournalTail& journal_;
  double limit_;
  std::map<std::string, Clock::time_point> renamed_;
  std::map<std::string, double> arrived_;
};

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: tolva_watch_latency serial|random|burst WORKSPACE JOURNAL ORDERS SETTLE_SECONDS SEED\n");
    return 2;
  }
  const std::string mode = argv[1];
  JournalTail journal(argv[3]);
  const int orders = std::stoi(argv[4]);
  const double settle = std::stod(argv[5]);
  std::mt19937 random(static_cast<unsigned>(std::stoul(argv[6])));
  const int first = mode == "serial" ? 200001 : mode == "random" ? 300001 : 400001;
  Arrivals arrivals(argv[2], journal, settle + 30);

  if (mode == "serial") {
    std::uniform_real_distribution<double> pause(0.1, 2.0);
    for (int i = 0; i < orders; ++i) {
      Pause(pause(random));
      arrivals.Drop(first + i);
      while (!arrivals.Arrived(first + i)) {
        if (!arrivals.Collect()) return 1;
        Pause(0.001);
      }
    }
  } else if (mode == "random" || mode == "burst") {
    std::exponential_distribution<double> gap(1.0);
    Clock::time_point due = Clock::now();
    for (int dropped = 0; dropped < orders || arrivals.ArrivedCount() < static_cast<size_t>(orders);) {
      while (dropped < orders && Clock::now() >= due) {
        arrivals.Drop(first + dropped++);
        if (mode == "random") due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(random)));
      }
      if (!arrivals.Collect()) return 1;
      Pause(0.001);
    }
  } else {
    std::fprintf(stderr, "tolva_watch_latency: no mode %s\n", mode.c_str());
    return 2;
  }

  const std::vector<double> latencies = arrivals.Latencies();
  const double median = Percentile(latencies, 0.5), p99 = Percentile(latencies, 0.99);
  const bool met = median <= settle + 0.5 && p99 <= settle + 1.5;
  std::printf("%-6s %d orders, FileSettleSeconds=%g: latency median %.3f s (target <= %.1f), 99th percentile %.3f s "
              "(target <= %.1f), largest %.3f s: %s\n",
              mode.c_str(), orders, settle, median, settle + 0.5, p99, settle + 1.5, Percentile(latencies, 1.0),
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
