#include "orders/order_names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/durable_file.h"
#include "platform/env.h"
#include "tests/test_env.h"

namespace tolva {
namespace {

// The property: no name the client gives a file in the upload directory (a
// set-aside name, a further one, a temporary) is an order name of any
// selector, whatever the order name it comes from, however long.
TEST(OrderNamesTest, NoNameTheClientMakesIsAnOrderName) {
  std::mt19937 random(20270105);
  const std::string alphabet = "0123456789abcXYZ_-. %\xC3\xA4";
  const std::string selectors = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcz";
  testing::TestEnv env("TolvaClient");
  std::tm time = testing::StandStillTime();
  for (int i = 0; i < 2000; ++i) {
    std::string base;
    const size_t length = std::uniform_int_distribution<size_t>(0, 250)(random);
    for (size_t j = 0; j < length; ++j) base += alphabet[random() % alphabet.size()];
    const char selector = selectors[random() % selectors.size()];
    const std::string order_name = base + "_" + selector + (random() % 2 ? ".txt" : ".TXT");
    time.tm_hour = static_cast<int>(random() % 24);
    const std::string stamped = TimestampedName(order_name, time);
    std::vector<std::string> made = {stamped, TemporaryName(&env)};
    for (int n = 2; n <= 3; ++n) made.push_back(NumberedName(stamped, n, '-'));
    for (const std::string& name : made) {
      EXPECT_LE(name.size(), kNameMax) << order_name;
      for (const char any : selectors) {
        EXPECT_FALSE(MatchesOrderPattern(name, std::string(1, any))) << name << " from " << order_name;
      }
    }
    // The same name always gives the same set-aside name, and it is one.
    EXPECT_EQ(TimestampedName(order_name, time), stamped);
    if (order_name.ends_with(".txt")) {
      EXPECT_TRUE(IsSetAsideName(stamped)) << stamped;
    }
  }
}

TEST(OrderNamesTest, ALongNameIsShortenedKeepingItsStartItsSelectorAndTheStamp) {
  const std::string order_name = std::string(240, 'x') + "4711_A.txt";
  const std::string stamped = TimestampedName(order_name, testing::StandStillTime());
  EXPECT_LE(stamped.size() + 5, kNameMax);
  EXPECT_TRUE(stamped.starts_with(std::string(200, 'x'))) << stamped;
  EXPECT_TRUE(stamped.ends_with("_A_2008-03-15_14-05-09.txt")) << stamped;
  EXPECT_NE(stamped, TimestampedName(std::string(240, 'x') + "4712_A.txt", testing::StandStillTime()));
  EXPECT_TRUE(IsSetAsideName(stamped));
  EXPECT_EQ(TimestampedName("4711_A.txt", testing::StandStillTime()), "4711_A_2008-03-15_14-05-09.txt");
}

}  // namespace
}  // namespace tolva
