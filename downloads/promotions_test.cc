// What is particular to promotions; the loop over both document types is in
// document_loop_test.cc.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/text_encoding.h"
#include "server/tolva_promo_classes.h"
#include "tests/document_fixture.h"

namespace tolva {
namespace {

using testing::Contents;
using testing::CrLfFile;
using testing::FileContents;
using testing::LoopCase;
using testing::PromotionLoop;

constexpr char kAccepted[] = "resultcode=1\r\nresultmessage=ok";

using PromotionTest = testing::DocumentLoopTest<PromotionLoop>;

TEST_F(PromotionTest, TheIdIsReadAsANumberAndConfirmedAsReceived) {
  // In the second case "nine" is no integer, so the log shows id 0. That must still be reported as
  // a parse failure and not be taken for the id 0 that ends the offers.
  const LoopCase cases[] = {
      {"id text 0042 is saved under the number and confirmed as received",
       {PromotionLoop::PromotionOffer("0042", 4), PromotionLoop::NothingOnOffer("0")},
       {kAccepted},
       nullptr,
       {"I:-1-SuccPromo ", "I:-1-PromoID 42", "I:-1-NoMorePromotions "},
       {{"PR42.txt", CrLfFile(PromotionLoop::PromotionLines(4))}},
       {{"promotionid=0042"}}},
      {"unreadable offer", {PromotionLoop::NothingOnOffer("nine")}, {}, nullptr,
       {"E:-1-ErrPromoDown ", "I:-1-PromoID 0", "E:-1-ServerMessage ErrParseResponse"}, {}, {}},
  };
  for (const LoopCase& c : cases) ExpectRun(c);
}

// The receipt confirms the id text as received: offered again under it, a
// promotion is the repeat; under another text of the same number it is
// another receipt.
TEST_F(PromotionTest, APromotionIsOfferedAgainOnlyUnderTheIdTextItsReceiptConfirmed) {
  const std::string seven = PromotionLoop::PromotionOffer("7", 7);
  // Both cases expect this one file: 7 and 07 are the same number, so the second save under 07
  // must replace PR7.txt, not append to it or add another file.
  const Contents saved = {{"PR7.txt", CrLfFile(PromotionLoop::PromotionLines(7))}};
  // A repeat is logged as a failed download and ends the loop; the message carries the id.
  const testing::Lines repeat = {"E:-1-ErrPromoDown ", "I:-1-PromoID 7", "E:-1-ServerMessage ErrRepeat 7"};
  // The first case has two offers but one confirmation answer, because the repeat must be caught
  // before it is confirmed again. In the second, 07 goes through saving and confirming like a new
  // promotion.
  const LoopCase cases[] = {
      {"the same id text", {seven, seven}, {kAccepted}, nullptr,
       testing::Join({{"I:-1-SuccPromo ", "I:-1-PromoID 7"}, repeat}), saved, {{"promotionid=7"}}},
      {"another id text of the same number",
       {seven, PromotionLoop::PromotionOffer("07", 7), PromotionLoop::NothingOnOffer("0")},
       {kAccepted, kAccepted},
       nullptr,
       {"I:-1-SuccPromo ", "I:-1-PromoID 7", "I:-1-SuccPromo ", "I:-1-PromoID 7", "I:-1-NoMorePromotions "},
       saved,
       {{"promotionid=7"}, {"promotionid=07"}}},
  };
  for (const LoopCase& c : cases) ExpectRun(c);
}

TEST_F(PromotionTest, SavePromotionNamesTheFileByTheIdAsANumber) {
  // Calls the save step directly, without the loop. "+0017" parses to 17, so both the sign and the
  // zeros vanish from the file name.
  auto promotion = std::make_unique<TPromoResult>(catalogue);
  promotion->ParseResponse(PromotionLoop::PromotionOffer("+0017", 3));
  // Stops the test here if parsing failed, since the checks below need a filled record.
  ASSERT_EQ(promotion->ResultCode, 1);
  std::unique_ptr<TCommonResult> saved = unit.SavePromotion(*promotion);
  EXPECT_EQ(saved->ResultCode, 1);
  EXPECT_EQ(FileContents(Download()), (Contents{{"PR17.txt", CrLfFile(PromotionLoop::PromotionLines(3))}}));

  // With the directory gone the file cannot be created. The failure must come back as a result
  // with code 0 and flag 1, not as an exception, and the save must not recreate the directory.
  std::filesystem::remove_all(Download());
  std::unique_ptr<TCommonResult> failed = unit.SavePromotion(*promotion);
  EXPECT_EQ(failed->ResultCode, 0);
  EXPECT_EQ(failed->SourceFlag, 1);
  EXPECT_EQ(failed->ResultMessage,
            "Cannot create file \"" + PathText(Download() + "PR17.txt") + "\". No such file or directory");
}

}  // namespace
}  // namespace tolva
