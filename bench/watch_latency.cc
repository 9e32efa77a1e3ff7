// The latency of the watching client, for scripts/bench watch: from the
// rename of an order file into the upload directory of a running
// `TolvaClient A --watch` to the upload's entry in the server's journal, on
// this program's monotonic clock. Each order is dropped a random 0.1 to 2 s
// after the previous one reached the server, as a business system hands
// orders over one by one.
//
//   tolva_watch_latency WORKSPACE JOURNAL ORDERS SETTLE_SECONDS SEED
//
// Prints the median, the 99th percentile and the largest latency, and exits
// non-zero when an order does not arrive within SETTLE_SECONDS + 10 s or the
// median exceeds SETTLE_SECONDS + 0.5 s or the 99th percentile
// SETTLE_SECONDS + 1.5 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

  // True once an upload of the dealer order number is in the journal.
  bool HasUpload(const std::string& number) {
    std::ifstream journal(path_, std::ios::binary);
    journal.seekg(static_cast<std::streamoff>(read_));
    std::string more((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
    pending_ += more;
    read_ += more.size();
    const std::string wanted = "[\"dealerordernumber\",\"" + number + "\"]";
    bool found = false;
    for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
      const std::string line = pending_.substr(0, end);
      found = found || (line.find("\"endpoint\":\"upload\"") != std::string::npos && line.find(wanted) != std::string::npos);
    }
    return found;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tolva_watch_latency WORKSPACE JOURNAL ORDERS SETTLE_SECONDS SEED\n");
    return 2;
  }
  const std::string workspace = argv[1];
  JournalTail journal(argv[2]);
  const int orders = std::stoi(argv[3]);
  const double settle = std::stod(argv[4]);
  std::mt19937 random(static_cast<unsigned>(std::stoul(argv[5])));
  std::uniform_real_distribution<double> pause(0.1, 2.0);
  const auto limit = std::chrono::duration<double>(settle + 10);

  std::vector<double> latencies;
  for (int i = 0; i < orders; ++i) {
    std::this_thread::sleep_for(std::chrono::duration<double>(pause(random)));
    const int number = 200001 + i;
    const std::string name = std::to_string(number) + "_A.txt";
    const std::string written = workspace + "/" + name + ".tmp";
    std::ofstream(written, std::ios::binary) << OrderText(number);
    const Clock::time_point renamed = Clock::now();
    std::filesystem::rename(written, workspace + "/upload/" + name);
    while (!journal.HasUpload(std::to_string(number))) {
      if (Clock::now() - renamed > limit) {
        std::printf("order %s did not reach the server within %.1f s: MISSED\n", name.c_str(), limit.count());
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    latencies.push_back(std::chrono::duration<double>(Clock::now() - renamed).count());
  }
  const double median = Percentile(latencies, 0.5), p99 = Percentile(latencies, 0.99);
  const bool met = median <= settle + 0.5 && p99 <= settle + 1.5;
  std::printf("%d orders, FileSettleSeconds=%g: latency median %.3f s (target <= %.1f), 99th percentile %.3f s "
              "(target <= %.1f), largest %.3f s: %s\n",
              orders, settle, median, settle + 0.5, p99, settle + 1.5, Percentile(latencies, 1.0),
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
