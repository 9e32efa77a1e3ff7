// A day's work of the watching client in one process, on a clock of its own:
// scripts/bench watch runs it against TolvaTestServer. The client's Env is the
// real one but for the monotonic clock, which moves on with every wait, and
// the watch, which drops the next order file into the upload directory when
// its time comes. So 10,000 orders 9 s apart (with a whole run every 15
// minutes: 100 of them) take the time of their runs alone.
//
//   tolva_watch_day WORKSPACE JOURNAL [ORDERS]
//
// WORKSPACE holds the settings and the catalogue (FileSettleSeconds=0),
// JOURNAL is the server's. It prints the resident memory and the open file
// descriptors after the first 100 runs and at the end, and exits non-zero
// unless the memory grew by less than 1 MiB, no descriptor was opened for
// good after the first 100 runs, and the server stored every order exactly
// once.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/watch_mode.h"
#include "platform/env.h"

namespace tolva {
namespace {

constexpr double kOrderSpacingSeconds = 9;
constexpr int kBaselineRuns = 100;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::map<std::string, std::string> OpenDescriptors() {
  std::map<std::string, std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    open[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), ignored).string();
  }
  return open;
}

std::string OrderText(int number) {
  std::ostringstream text;
  text << number << ";2026-03-14;DEALER 4711\r\n";
  int total = 0;
  for (int line = 1; line <= 18; ++line) {
    const int price = (number * 37 + line * 101) % 10000;
    total += price;
    text << "ART " << 100000 + line << " POS " << line << " BRAKE PADS QTY 0001 EUR " << price << "\r\n";
  }
  char trailer[32];
  std::snprintf(trailer, sizeof trailer, "TOTAL %08d\r\n", total);
  text << trailer;
  return text.str();
}

class DayEnv : public EnvWrapper {
 public:
  DayEnv(std::string workspace, int orders)
      : EnvWrapper(Env::Default()),
        workspace_(std::move(workspace)),
        orders_(orders),
        next_due_(target()->MonotonicSeconds()) {}

  std::string ExecutablePath() override { return workspace_ + "/TolvaClient"; }
  double MonotonicSeconds() override { return target()->MonotonicSeconds() + offset_; }
  void Sleep(double seconds) override { offset_ += seconds; }
  bool StopRequested() override { return stopped_; }
  std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& dir) override {
    return std::make_unique<DayWatch>(this, dir);
  }

  long baseline_kib = -1, end_kib = -1;
  std::map<std::string, std::string> baseline_fds, grown_fds;

 private:
  class DayWatch : public DirectoryWatch {
   public:
    DayWatch(DayEnv* env, std::string dir) : env_(env), dir_(std::move(dir)) {}
    WatchEvent Wait(double seconds) override { return env_->BetweenRuns(dir_, seconds); }
    std::vector<std::string> ChangedNames() override { return std::exchange(env_->dropped_names_, {}); }

   private:
    DayEnv* env_;
    std::string dir_;
  };

  // Called only between runs: nothing of a run may be open here.
  WatchEvent BetweenRuns(const std::string& upload_dir, double seconds) {
    Measure();
    const double now = MonotonicSeconds();
    if (dropped_ < orders_ && next_due_ <= now + seconds) {
      offset_ += std::max(0.0, next_due_ - now);
      Drop(upload_dir, 100001 + dropped_++);
      next_due_ += kOrderSpacingSeconds;
      return WatchEvent::kChange;
    }
    if (dropped_ == orders_ && std::filesystem::is_empty(upload_dir)) {
      stopped_ = true;
      return WatchEvent::kStop;
    }
    offset_ += seconds;
    return WatchEvent::kTimeout;
  }

  void Measure() {
    if (dropped_ < kBaselineRuns) return;
    const std::map<std::string, std::string> fds = OpenDescriptors();
    if (baseline_kib < 0) {
      baseline_kib = ResidentKiB();
      baseline_fds = fds;
      return;
    }
    end_kib = ResidentKiB();
    for (const auto& [fd, target] : fds) {
      if (!baseline_fds.contains(fd)) grown_fds[fd] = target;
    }
  }

  // As the business system hands an order over: written, then renamed.
  void Drop(const std::string& upload_dir, int number) {
    const std::string name = std::to_string(number) + "_A.txt";
    const std::string written = workspace_ + "/" + name + ".tmp";
    std::ofstream(written, std::ios::binary) << OrderText(number);
    std::filesystem::rename(written, upload_dir + name);
    dropped_names_.push_back(name);
  }

  std::string workspace_;
  int orders_;
  double next_due_;
  int dropped_ = 0;
  std::vector<std::string> dropped_names_;  // since the watch last told them
  double offset_ = 0;
  bool stopped_ = false;
};

// Per dealer order number, the uploads the server stored; and the whole runs,
// one promotion request each.
struct JournalCounts {
  std::map<std::string, int> stored;
  int whole_runs = 0;
};
JournalCounts CountJournal(const std::string& path) {
  static const std::string kDealer = "[\"dealerordernumber\",\"";
  JournalCounts counts;
  std::ifstream journal(path);
  for (std::string line; std::getline(journal, line);) {
    if (line.find("\"endpoint\":\"promotion\"") != std::string::npos) ++counts.whole_runs;
    if (line.find("\"endpoint\":\"upload\"") == std::string::npos ||
        line.find("\"answer\":\"resultcode=1\\r\\n") == std::string::npos)
      continue;
    size_t at = line.find(kDealer);
    if (at == std::string::npos) continue;
    at += kDealer.size();
    ++counts.stored[line.substr(at, line.find('"', at) - at)];
  }
  return counts;
}

int Main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tolva_watch_day WORKSPACE JOURNAL [ORDERS]\n");
    return 2;
  }
  const std::string workspace = argv[1];
  const int orders = argc > 3 ? std::stoi(argv[3]) : 10000;
  DayEnv env(workspace, orders);
  env.WatchStopRequests();
  const double started = Env::Default()->MonotonicSeconds();
  const int exit_code = RunWatching(&env, ParseCommandLine({"A", "-PROMO", "-DN", "--quiet", "--watch"}));
  const double wall = Env::Default()->MonotonicSeconds() - started;

  const JournalCounts counts = CountJournal(argv[2]);
  int once = 0, twice = 0;
  for (const auto& [number, stored] : counts.stored) (stored == 1 ? once : twice) += 1;
  const auto archived = std::distance(std::filesystem::directory_iterator(workspace + "/archive"),
                                      std::filesystem::directory_iterator());
  const long growth_kib = env.end_kib - env.baseline_kib;
  std::printf("%d order runs and %d whole runs in %.1f s (%.1f ms a run), exit code %d\n", orders, counts.whole_runs,
              wall, wall * 1000 / (orders + counts.whole_runs), exit_code);
  std::printf("resident memory after the first %d runs %.1f MiB, at the end %.1f MiB: grew %ld KiB (target < 1024: %s)\n",
              kBaselineRuns, env.baseline_kib / 1024.0, env.end_kib / 1024.0, growth_kib,
              growth_kib < 1024 ? "met" : "MISSED");
  std::printf("open file descriptors between runs: %zu after the first %d runs, %zu more later (target 0: %s)\n",
              env.baseline_fds.size(), kBaselineRuns, env.grown_fds.size(), env.grown_fds.empty() ? "met" : "MISSED");
  for (const auto& [fd, target] : env.baseline_fds) std::printf("  fd %s: %s\n", fd.c_str(), target.c_str());
  for (const auto& [fd, target] : env.grown_fds) std::printf("  later fd %s: %s\n", fd.c_str(), target.c_str());
  const bool every_order_once =
      once == orders && twice == 0 && archived == orders && std::filesystem::is_empty(workspace + "/upload");
  std::printf("orders stored once %d, more than once %d, archived %ld of %d (every order exactly once: %s)\n", once,
              twice, static_cast<long>(archived), orders, every_order_once ? "met" : "MISSED");
  return exit_code == 0 && growth_kib < 1024 && env.grown_fds.empty() && every_order_once ? 0 : 1;
}

}  // namespace
}  // namespace tolva

int main(int argc, char** argv) { return tolva::Main(argc, argv); }
