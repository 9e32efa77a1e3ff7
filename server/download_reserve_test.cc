// The download reserve: the decision itself, and what a save makes of the
// check, with the file system's free space injected.
#include "server/download_reserve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "messages/tolva_messages.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "server/saved_document.h"
#include "settings/settings.h"
#include "tests/temp_dir.h"
#include "tests/test_env.h"

namespace tolva {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(DownloadReserveTest, ADocumentMustLeaveTheReserveFree) {
  struct Case {
    const char* name;
    uint64_t free_bytes, document_bytes, reserve_bytes;
    bool leaves;
  };
  const Case cases[] = {
      {"exactly the reserve left", 3 * kMiB, kMiB, 2 * kMiB, true},
      {"one byte short of it", 3 * kMiB - 1, kMiB, 2 * kMiB, false},
      {"no reserve: the document just fits", kMiB, kMiB, 0, true},
      // The difference must not wrap around to a huge free space.
      {"a document larger than the free space", kMiB, kMiB + 1, 0, false},
      {"the largest reserve on a file system that has it", UINT64_MAX, kMiB, uint64_t{INT32_MAX} << 20, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LeavesReserve(c.free_bytes, c.document_bytes, c.reserve_bytes), c.leaves) << c.name;
  }
}

class SaveWithReserveTest : public ::testing::Test {
 protected:
  SaveWithReserveTest() : env(root.path() + "TolvaClient") { settings.download_dir = root.Make("download"); }

  testing::TempDir root;
  testing::TestEnv env;
  TTolvaMessages catalogue{"[DE]\nErrReserve=reserve short:\nErrReserveInodes=inodes short:\n"};
  Settings settings;
};

using FreeBytes = std::function<uint64_t(const std::string&)>;
using FreeInodes = std::function<std::optional<uint64_t>(const std::string&)>;

FreeBytes Bytes(uint64_t free) {
  return [free](const std::string&) { return free; };
}
FreeInodes Inodes(std::optional<uint64_t> free) {
  return [free](const std::string&) { return free; };
}
template <class Number>
std::function<Number(const std::string&)> Unreadable(const char* why) {
  return [why](const std::string&) -> Number { throw EInOutError(why); };
}
// Fails the case when called: an unreadable answer would be taken as "the
// write decides" and hide the call.
template <class Number>
std::function<Number(const std::string&)> NotToBeAsked() {
  return [](const std::string&) -> Number { throw std::logic_error("the system was asked"); };
}

// A document the reserve refuses is not written at all, not even as a
// temporary file; where the free space or files cannot be read, the write
// decides, and a file system that counts no inodes has no inode reserve.
TEST_F(SaveWithReserveTest, OnlyADocumentThatLeavesTheReserveIsSaved) {
  const TDocumentLines lines{"PROMOTION 7", "END 7"};  // 20 bytes as saved
  const std::string dir = settings.download_dir;
  const FreeBytes plenty = Bytes(64 * kMiB);
  struct Case {
    const char* name;
    int32_t reserve_mib;
    FreeBytes free_bytes;
    int32_t reserve_inodes;
    FreeInodes free_inodes;
    std::string message;  // empty: saved
  };
  const Case cases[] = {
      {"the reserve is left", 2, Bytes(2 * kMiB + 20), 10, Inodes(11), ""},
      {"one byte short of it", 2, Bytes(2 * kMiB + 19), 10, Inodes(11),
       "reserve short: " + PathText(dir) + ", 2097171, 20, 2"},
      {"the free space cannot be read", 2, Unreadable<uint64_t>("no answer"), 10, Inodes(11), ""},
      {"no reserve: the system is not asked", 0, NotToBeAsked<uint64_t>(), 0, NotToBeAsked<std::optional<uint64_t>>(),
       ""},
      // The document's one file must leave the inode reserve.
      {"one file short of the inode reserve", 2, plenty, 10, Inodes(10), "inodes short: " + PathText(dir) + ", 10, 10"},
      {"no file left at all", 2, plenty, 10, Inodes(0), "inodes short: " + PathText(dir) + ", 0, 10"},
      {"a file system that counts no inodes", 2, plenty, 10, Inodes(std::nullopt), ""},
      {"the free files cannot be read", 2, plenty, 10, Unreadable<std::optional<uint64_t>>("no answer"), ""},
      {"no inode reserve: the system is not asked", 2, plenty, 0, NotToBeAsked<std::optional<uint64_t>>(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    settings.download_reserve_mib = c.reserve_mib;
    settings.download_reserve_inodes = c.reserve_inodes;
    env.free_bytes = c.free_bytes;
    env.free_inodes = c.free_inodes;

    std::unique_ptr<TCommonResult> saved = SaveDocument(&env, catalogue, settings, "PR7.txt", lines, 1);

    EXPECT_EQ(saved->ResultMessage, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(saved->ResultCode, 1);
      EXPECT_EQ(testing::ReadTextFile(dir + "PR7.txt"), "PROMOTION 7\r\nEND 7\r\n");
    } else {
      EXPECT_EQ(saved->ResultCode, 0);
      EXPECT_EQ(saved->SourceFlag, 1);
      EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
  }
}

}  // namespace
}  // namespace tolva
