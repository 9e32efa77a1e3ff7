// A server that offers document after document. Against a download directory
// on a small file system of its own (a tmpfs mounted over it, which only root
// may do), each section stops at DownloadReserveMiB, or at
// DownloadReserveInodes on one of few inodes, and the run goes on with the
// next; without the reserve the documents fill the file system. Anywhere,
// each section stops after MaxDocumentsPerSection, and the next run goes on.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/client_install.h"
#include "tests/run_outcome.h"
#include "tests/scripted_order_server.h"

namespace tolva::testing {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kFileSystemBytes = 4 * kMiB;
constexpr int kReserveMiB = 2;
constexpr size_t kLineBytes = 1024;  // as saved, CR LF included
// 300 KiB as saved: a whole number of the tmpfs's pages, so that the free
// space after each document is known to the byte, and one that does not
// divide the space above the reserve, so that a small document still fits.
constexpr size_t kDocumentLines = 300;
constexpr size_t kDocumentBytes = kDocumentLines * kLineBytes;
// More than the file system can take: the server offers this many, then none.
constexpr int kOffered = static_cast<int>(2 * kFileSystemBytes / kDocumentBytes);

// A tmpfs of size bytes (and of inodes files, when given) mounted over dir
// while the object lives.
class SmallFileSystem {
 public:
  SmallFileSystem(std::string dir, uint64_t size, uint64_t inodes = 0) : dir_(std::move(dir)) {
    std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

std::vector<std::string> LargeDocument(int n) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < kDocumentLines; ++i) {
    std::string head = "DOCUMENT " + std::to_string(n) + " LINE " + std::to_string(i + 1) + " ";
    lines.push_back(head + std::string(kLineBytes - 2 - head.size(), 'X'));
  }
  return lines;
}
const std::vector<std::string> kSmallDocument = {"SMALL DOCUMENT", "ITEM 100 2 TOTAL 000000000000042"};
constexpr int kSmallId = 900;

using Entries = std::vector<std::string>;

Entries Joined(std::initializer_list<Entries> groups) {
  Entries joined;
  for (const Entries& group : groups) joined.insert(joined.end(), group.begin(), group.end());
  return joined;
}

// A kind of document as its section of the run takes it.
struct DocumentKind {
  const char* section;
  const char* receipt_endpoint;
  // The server's answers to the first kOffered requests: a new large
  // document each time, document n under the id n.
  std::function<void(ScriptedOrderServer&)> offer_without_end;
  std::function<void(ScriptedOrderServer&)> offer_small;  // one small document, id kSmallId
  std::function<Entries(int id)> saved;
  std::function<Entries(int id, const std::string& message)> refused;
  std::string no_more;  // the entry when nothing more is on offer
  std::function<std::string(int id)> file;
};

Reply LargePromotion(int n) {
  return Reply::Text("resultcode=1\r\npromotionid=" + std::to_string(n) + "\r\n" + DocumentFields(LargeDocument(n)));
}
Reply LargeNote(int n) {
  return Reply::Text("resultcode=1\r\nnotedate=20080315\r\nnoteid=" + std::to_string(n) + "\r\n" +
                     DocumentFields(LargeDocument(n)));
}

// A document loop writes a failure once by itself and once at its end.
Entries LoopFailure(const std::string& failed, const std::string& name, const std::string& message) {
  return Joined({{failed, name, message}, {failed, name, message}});
}

const DocumentKind kConfirmations = {
    "additional order confirmations", "conf",
    [](ScriptedOrderServer& server) {
      std::vector<int32_t> numbers;
      for (int n = 1; n <= kOffered; ++n) {
        numbers.push_back(n);
        server.Answer("ret", n, Reply::Text("resultcode=1\r\n" + DocumentFields(LargeDocument(n))));
      }
      server.OfferConfirmations(numbers);
    },
    nullptr,
    [](int n) -> Entries {
      return {"I:-1-[]additional order confirmations - order confirmation downloaded and confirmed.",
              "I:-1-[]System order number: " + std::to_string(n)};
    },
    [](int, const std::string& message) -> Entries { return {message}; },
    "",
    [](int n) { return std::to_string(n) + ".txt"; }};

const DocumentKind kPromotions = {
    "download promotion", "promoconf",
    [](ScriptedOrderServer& server) {
      for (int n = 1; n <= kOffered; ++n) server.Answer("promo", n, LargePromotion(n));
    },
    [](ScriptedOrderServer& server) { server.OfferPromotions({{std::to_string(kSmallId), kSmallDocument}}); },
    [](int n) -> Entries {
      return {"I:-1-[]Promotion saved and confirmed. ", "I:-1-[]Promotion number: " + std::to_string(n)};
    },
    [](int n, const std::string& message) {
      return LoopFailure("E:-1-[]Download of the promotion failed. ", "I:-1-[]Promotion number: " + std::to_string(n),
                         message);
    },
    "I:-1-[]No further promotions. ",
    [](int n) { return "PR" + std::to_string(n) + ".txt"; }};

const DocumentKind kDeliveryNotes = {
    "download delivery note", "dnconf",
    [](ScriptedOrderServer& server) {
      for (int n = 1; n <= kOffered; ++n) server.Answer("dn", n, LargeNote(n));
    },
    [](ScriptedOrderServer& server) { server.OfferNotes({{std::to_string(kSmallId), "20080315", kSmallDocument}}); },
    [](int n) -> Entries {
      return {"I:-1-[]Delivery note saved and confirmed. ",
              "I:-1-[]Delivery note: " + std::to_string(n) + "_2008-03-15"};
    },
    [](int n, const std::string& message) {
      return LoopFailure("E:-1-[]Download of the delivery note failed. ",
                         "I:-1-[]Delivery note: " + std::to_string(n) + "_2008-03-15", message);
    },
    "I:-1-[]No further delivery notes. ",
    [](int n) { return "DN" + std::to_string(n) + "_2008-03-15.txt"; }};

// The entries between a section's start and end.
Entries SectionEntries(const std::string& log, const std::string& section) {
  Entries entries;
  bool inside = false;
  size_t start = 0;
  for (size_t end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start)) {
    const std::string line = log.substr(start, end - start);
    if (line == "I:-1-[]End of processing: " + section) inside = false;
    if (inside) entries.push_back(line);
    if (line == "I:-1-[]Start of processing: " + section) inside = true;
  }
  return entries;
}

// A temporary file's name with its 16 random hex digits as "<random>".
std::string MaskTemporaryNames(std::string text) {
  const std::string prefix = ".tolva-";
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const size_t digits = at + prefix.size();
    if (text.size() - digits >= 16 && text.find_first_not_of("0123456789abcdef", digits) == digits + 16) {
      text.replace(digits, 16, "<random>");
    }
  }
  return text;
}

// The download directory as the client names it: the Windows client, started
// under Wine through TOLVA_TEST_LAUNCHER, sees the root as drive Z: and
// writes paths with backslashes.
std::string DownloadSeenByClient(const ClientInstall& client) {
  if (ClientUnderTest::FromEnvironment().launcher.empty()) return client.Path("download/");
  std::string dir = "Z:" + client.Path("download/");
  std::replace(dir.begin(), dir.end(), '/', '\\');
  return dir;
}

// text with "<download>" replaced by the download directory the client names.
std::string WithDownload(std::string text, const ClientInstall& client) {
  const std::string placeholder = "<download>";
  const size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), DownloadSeenByClient(client));
  return text;
}

// Each entry of dir, hidden ones too, with its size.
std::map<std::string, uintmax_t> EntrySizes(const std::string& dir) {
  std::map<std::string, uintmax_t> sizes;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    sizes[entry.path().filename().string()] = entry.file_size();
  }
  return sizes;
}

// One run with -DLONLY -PROMO -DN in which one section is offered document
// after document; the section after it, if any, one small document.
struct ReserveCase {
  const char* name;
  int reserve_mib;
  const DocumentKind* without_end;
  int saved;                 // its documents saved, from 1 on
  std::string failure;       // the message entry of the next one, with "<download>"
  const DocumentKind* next;  // nullptr: none
};

class DownloadReserveRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs as the download directory";
  }

  void RunAndCompare(const ReserveCase& c) {
    SCOPED_TRACE(c.name);
    const DocumentKind& kind = *c.without_end;
    ScriptedOrderServer server;
    ClientInstall client;
    client.WriteSettings(server.port(),
                         "DownloadReserveMiB=" + std::to_string(c.reserve_mib) + "\r\nStatusFile=status.json\r\n");
    const std::string download = client.Path("download");
    SmallFileSystem file_system(download, kFileSystemBytes);
    if (!file_system.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << file_system.error();
    kind.offer_without_end(server);
    if (c.next) c.next->offer_small(server);

    ProcessExit exit = client.Run({"-DLONLY", "-PROMO", "-DN", "--failure-exit-code=3"}, std::chrono::seconds(60));

    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.exit_code, 3);
    const std::string log = MaskTemporaryNames(LogWithoutTimes(client.Log()));
    Entries entries;
    std::map<std::string, uintmax_t> files;
    for (int n = 1; n <= c.saved; ++n) {
      entries = Joined({entries, kind.saved(n)});
      files[kind.file(n)] = kDocumentBytes;
    }
    entries = Joined({entries, kind.refused(c.saved + 1, WithDownload(c.failure, client))});
    EXPECT_EQ(SectionEntries(log, kind.section), entries) << log;
    if (c.next) {
      EXPECT_EQ(SectionEntries(log, c.next->section), Joined({c.next->saved(kSmallId), {c.next->no_more}})) << log;
      files[c.next->file(kSmallId)] = SavedDocument(kSmallDocument).size();
    }
    EXPECT_TRUE(log.ends_with("Run stopped with an error at: " + std::string(kind.section) + "\n")) << log;
    const std::string status = ReadTextFile(client.Path("status.json"));
    EXPECT_NE(status.find("\"failed_item\": \"" + std::string(kind.section) + "\","), std::string::npos) << status;
    // No receipt for the document not saved, and no trace of it on disk.
    int receipts = 0;
    for (const std::string& call : server.Calls()) {
      receipts += call.starts_with(kind.receipt_endpoint + std::string(" |"));
    }
    EXPECT_EQ(receipts, c.saved);
    EXPECT_EQ(EntrySizes(download), files);
    EXPECT_GE(std::filesystem::space(download).available, static_cast<uint64_t>(c.reserve_mib) * kMiB);
  }
};

// The message entry of a document the reserve refused, when free_bytes were
// free; an order confirmation's save failure has code 0, the others 1.
std::string ReserveRefusal(int code, uint64_t free_bytes) {
  return "E:-" + std::to_string(code) +
         "-[]Message: The document is not saved: the download directory's file system would then keep less free "
         "than DownloadReserveMiB. Directory, free bytes, bytes of the document, DownloadReserveMiB: <download>, " +
         std::to_string(free_bytes) + ", " + std::to_string(kDocumentBytes) + ", " + std::to_string(kReserveMiB);
}

TEST_F(DownloadReserveRunTest, EachSectionStopsAtTheReserveAndTheRunGoesOn) {
  // The documents that fit above the reserve; the next one is refused.
  const int fit = static_cast<int>((kFileSystemBytes - kReserveMiB * kMiB) / kDocumentBytes);
  const uint64_t free_then = kFileSystemBytes - fit * kDocumentBytes;
  const ReserveCase cases[] = {
      {"further order confirmations, then a promotion", kReserveMiB, &kConfirmations, fit,
       ReserveRefusal(0, free_then), &kPromotions},
      {"promotions, then a delivery note", kReserveMiB, &kPromotions, fit, ReserveRefusal(1, free_then),
       &kDeliveryNotes},
      {"delivery notes", kReserveMiB, &kDeliveryNotes, fit, ReserveRefusal(1, free_then), nullptr},
      // What the reserve keeps off: the documents fill the file system.
      {"no reserve: promotions until the file system is full", 0, &kPromotions,
       static_cast<int>(kFileSystemBytes / kDocumentBytes),
       "E:-1-[]Message: Stream write error \"<download>.tolva-<random>.tmp\". " +
           std::string(std::strerror(ENOSPC)),
       &kDeliveryNotes},
  };
  for (const ReserveCase& c : cases) RunAndCompare(c);
}

// The files this process may still create in dir.
uint64_t FreeInodesOf(const std::string& dir) {
  struct statvfs info {};
  return ::statvfs(dir.c_str(), &info) == 0 ? info.f_favail : 0;
}

Reply SmallPromotion(int id) {
  return Reply::Text("resultcode=1\r\npromotionid=" + std::to_string(id) + "\r\n" + DocumentFields(kSmallDocument));
}
Reply SmallNote(int id) {
  return Reply::Text("resultcode=1\r\nnotedate=20080315\r\nnoteid=" + std::to_string(id) + "\r\n" +
                     DocumentFields(kSmallDocument));
}

// Endless small promotions on a file system of few inodes: the section saves
// until DownloadReserveInodes files are left, with space to spare; the
// delivery notes after it are tried, and refused by the same reserve.
TEST_F(DownloadReserveRunTest, ASectionStopsAtTheInodeReserveWithSpaceToSpare) {
  if (!ClientUnderTest::FromEnvironment().launcher.empty()) {
    GTEST_SKIP() << "the Windows client keeps no inode reserve: its file systems count no inodes";
  }
  constexpr int kReserveInodes = 20;
  constexpr uint64_t kInodes = 64;
  ScriptedOrderServer server;
  ClientInstall client;
  client.WriteSettings(server.port(), "DownloadReserveInodes=" + std::to_string(kReserveInodes) +
                                          "\r\nMaxDocumentsPerSection=0\r\n");
  const std::string download = client.Path("download");
  SmallFileSystem file_system(download, kFileSystemBytes, kInodes);
  if (!file_system.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << file_system.error();
  const int fit = static_cast<int>(FreeInodesOf(download)) - kReserveInodes;
  ASSERT_GT(fit, 0);
  for (int n = 1; n <= static_cast<int>(kInodes); ++n) server.Answer("promo", n, SmallPromotion(n));
  kDeliveryNotes.offer_small(server);

  ProcessExit exit = client.Run({"-DLONLY", "-PROMO", "-DN", "--failure-exit-code=3"}, std::chrono::seconds(60));

  EXPECT_EQ(exit.exit_code, 3);
  const std::string log = LogWithoutTimes(client.Log());
  const std::string refusal = WithDownload(
      "E:-1-[]Message: The document is not saved: the download directory's file system would then keep fewer "
      "free files (inodes) than DownloadReserveInodes. Directory, free files, DownloadReserveInodes: <download>, " +
          std::to_string(kReserveInodes) + ", " + std::to_string(kReserveInodes),
      client);
  Entries entries;
  for (int n = 1; n <= fit; ++n) entries = Joined({entries, kPromotions.saved(n)});
  EXPECT_EQ(SectionEntries(log, kPromotions.section), Joined({entries, kPromotions.refused(fit + 1, refusal)})) << log;
  EXPECT_EQ(SectionEntries(log, kDeliveryNotes.section), kDeliveryNotes.refused(kSmallId, refusal)) << log;
  EXPECT_EQ(EntrySizes(download).size(), static_cast<size_t>(fit));
  EXPECT_EQ(FreeInodesOf(download), static_cast<uint64_t>(kReserveInodes));
  EXPECT_GT(std::filesystem::space(download).available, kFileSystemBytes / 2);
}

// The documents of one section and run are capped; a server that offers
// without end gets its answers one run at a time. The later sections go on.
class DocumentCapRunTest : public ::testing::Test {};

TEST_F(DocumentCapRunTest, EachSectionStopsAtMaxDocumentsPerSectionAndTheNextRunGoesOn) {
  constexpr int kCap = 5;
  const std::string capped =
      "The section stops here: it saved as many documents as MaxDocumentsPerSection allows in one run; the next "
      "run fetches any further ones. MaxDocumentsPerSection: " + std::to_string(kCap);
  // The server answers request n with document n, and offers again the one
  // the first run did not take (kCap + 1): request n > kCap + 1 gets n - 1.
  auto endless = [](ScriptedOrderServer& server, const char* endpoint, const std::function<Reply(int)>& document) {
    for (int n = 1; n <= 3 * kCap; ++n) server.Answer(endpoint, n, document(n <= kCap + 1 ? n : n - 1));
  };
  const struct {
    const DocumentKind* kind;
    std::function<void(ScriptedOrderServer&)> offer_without_end;
    std::function<Entries(int next)> stop;  // the entries once kCap are saved; next was offered
    const DocumentKind* after;
  } cases[] = {
      {&kConfirmations,
       [](ScriptedOrderServer& server) {
         std::vector<int32_t> numbers;
         for (int n = 1; n <= 3 * kCap; ++n) numbers.push_back(n);
         server.OfferConfirmations(numbers);
       },
       [&](int) -> Entries { return {"E:-1-[]" + capped}; }, &kPromotions},
      {&kPromotions, [&](ScriptedOrderServer& server) { endless(server, "promo", SmallPromotion); },
       [&](int next) {
         return Entries{"E:-1-[]Download of the promotion failed. ", "I:-1-[]Promotion number: " + std::to_string(next),
                        "E:-1-[]Message: " + capped};
       },
       &kDeliveryNotes},
      {&kDeliveryNotes, [&](ScriptedOrderServer& server) { endless(server, "dn", SmallNote); },
       [&](int next) {
         return Entries{"E:-1-[]Download of the delivery note failed. ",
                        "I:-1-[]Delivery note: " + std::to_string(next) + "_2008-03-15", "E:-1-[]Message: " + capped};
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind->section);
    ScriptedOrderServer server;
    ClientInstall client;
    client.WriteSettings(server.port(), "MaxDocumentsPerSection=" + std::to_string(kCap) + "\r\n");
    c.offer_without_end(server);
    if (c.after) c.after->offer_small(server);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run == 0 ? "the first run" : "the next run");
      ProcessExit exit = client.Run({"-DLONLY", "-PROMO", "-DN", "--failure-exit-code=3"}, std::chrono::seconds(60));
      EXPECT_EQ(exit.exit_code, 3);
      const std::string log = LogWithoutTimes(client.Log());
      Entries entries;
      const int first = 1 + run * kCap;
      for (int n = first; n < first + kCap; ++n) entries = Joined({entries, c.kind->saved(n)});
      EXPECT_EQ(SectionEntries(log, c.kind->section), Joined({entries, c.stop(first + kCap)})) << log;
      if (c.after && run == 0) {
        EXPECT_EQ(SectionEntries(log, c.after->section), Joined({c.after->saved(kSmallId), {c.after->no_more}}))
            << log;
      }
      EXPECT_TRUE(log.ends_with("Run stopped with an error at: " + std::string(c.kind->section) + "\n")) << log;
      EXPECT_TRUE(std::filesystem::exists(client.Path("download/" + c.kind->file(first + kCap - 1))));
      EXPECT_FALSE(std::filesystem::exists(client.Path("download/" + c.kind->file(first + kCap))));
    }
    // Only what was saved had its receipt confirmed.
    int receipts = 0;
    for (const std::string& call : server.Calls()) receipts += call.starts_with(c.kind->receipt_endpoint + std::string(" |"));
    EXPECT_EQ(receipts, 2 * kCap);
  }
}

}  // namespace
}  // namespace tolva::testing
