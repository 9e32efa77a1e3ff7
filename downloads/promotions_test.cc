#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/tolva_main.h"
#include "platform/errors.h"
#include "server/tolva_promo_classes.h"
#include "downloads/document_test_support.h"
#include "tests/form_fixture.h"

namespace tolva {
namespace {

using testing::FileContents;
using testing::FormTest;
using testing::kDirectoryEntry;
using testing::Contents;
using testing::CrLfFile;
using testing::DocumentAnswer;
using testing::Join;
using testing::kLoginPom;
using testing::kLoginPro;
using testing::kNoLetter;
using testing::Lines;
using testing::Twice;

constexpr char kNoPromotion[] = "resultcode=1\r\npromotionid=0\r\nchecksum1=0";
constexpr char kAccepted[] = "resultcode=1\r\nresultmessage=ok";

// The lines of promotion n, the last one ending in its check text.
Lines PromotionLines(int n) {
  return {"PROMOTION " + std::to_string(n), "", "Kaffee \xE4\xF6\xFC  1,99",
          "END 00000000000000" + std::to_string(n)};
}

// An offer of one promotion with the given id text and the lines of promotion n.
std::string Offer(const std::string& id_text, int n, const std::string& check_text = "") {
  return DocumentAnswer("promotionid=" + id_text + "\r\n", PromotionLines(n), check_text);
}

Lines Section(const Lines& entries) { return testing::SectionLog("download promotion", entries); }

class PromotionTest : public FormTest {
 protected:
  void SetUp() override { LoadStandardSettings(); }
  std::string Download() const { return Dir() + "download/"; }
};

TEST_F(PromotionTest, TheLoopSavesAndConfirmsEachPromotionUntilNoneOrAFailure) {
  struct Case {
    const char* name;
    Lines offers;         // answers to the promotion requests, in order
    Lines confirmations;  // answers to the confirmations; "!" + text fails the post
    std::function<void()> arrange;
    Lines entries;        // the section's entries between StartProc and EndProc
    Contents files;
    Lines confirmed_ids;  // the promotionid field of each confirmation
  };
  const std::string name_taken = "Cannot create file \"" + Download() + "PR2.txt\". Is a directory";
  const Case cases[] = {
      {"nothing on offer", {kNoPromotion}, {}, nullptr, {"I:-1-NoMorePromotions "}, {}, {}},
      {"a negative id ends the offer", {"resultcode=1\r\npromotionid=-5\r\nchecksum1=0"}, {}, nullptr,
       {"I:-1-NoMorePromotions "}, {}, {}},
      {"three, then none",
       {Offer("1", 1), Offer("2", 2), Offer("3", 3), kNoPromotion},
       {kAccepted, kAccepted, kAccepted},
       nullptr,
       {"I:-1-SuccPromo ", "I:-1-PromoID 1", "I:-1-SuccPromo ", "I:-1-PromoID 2", "I:-1-SuccPromo ",
        "I:-1-PromoID 3", "I:-1-NoMorePromotions "},
       {{"PR1.txt", CrLfFile(PromotionLines(1))},
        {"PR2.txt", CrLfFile(PromotionLines(2))},
        {"PR3.txt", CrLfFile(PromotionLines(3))}},
       {"promotionid=1", "promotionid=2", "promotionid=3"}},
      {"the second of three cannot be saved",
       {Offer("1", 1), Offer("2", 2)},
       {kAccepted},
       [&] { root.Make("download/PR2.txt"); },
       Join({{"I:-1-SuccPromo ", "I:-1-PromoID 1"},
             Twice({"E:-1-ErrPromoDown ", "I:-1-PromoID 2", "E:-1-ServerMessage " + name_taken})}),
       {{"PR1.txt", CrLfFile(PromotionLines(1))}, {"PR2.txt", kDirectoryEntry}},
       {"promotionid=1"}},
      {"confirmation refused",
       {Offer("7", 7)},
       {"resultcode=0\r\nsourceflag=3\r\nresultmessage=unknown promotion"},
       nullptr,
       {"E:-1-ErrPromoConf ", "I:-1-PromoID 7", "E:-3-ServerMessage unknown promotion", "E:-3-ErrPromoDown ",
        "I:-1-PromoID 7", "E:-3-ServerMessage unknown promotion"},
       {{"PR7.txt", CrLfFile(PromotionLines(7))}},
       {"promotionid=7"}},
      {"confirmation not delivered",
       {Offer("7", 7)},
       {"!Socket Error # 111\r\nConnection refused"},
       nullptr,
       {"E:-1-ErrPromoConf ", "I:-1-PromoID 7", "E:-1-ServerMessage Socket Error # 111  Connection refused",
        "E:-1-ErrPromoDown ", "I:-1-PromoID 7", "E:-1-ServerMessage Socket Error # 111  Connection refused"},
       {{"PR7.txt", CrLfFile(PromotionLines(7))}},
       {"promotionid=7"}},
      {"id text 0042 is saved under the number and confirmed as received",
       {Offer("0042", 4), kNoPromotion},
       {kAccepted},
       nullptr,
       {"I:-1-SuccPromo ", "I:-1-PromoID 42", "I:-1-NoMorePromotions "},
       {{"PR42.txt", CrLfFile(PromotionLines(4))}},
       {"promotionid=0042"}},
      {"empty prefix",
       {Offer("5", 5), kNoPromotion},
       {kAccepted},
       [&] { FormTestAccess::PromoPrefix(*form) = ""; },
       {"I:-1-SuccPromo ", "I:-1-PromoID 5", "I:-1-NoMorePromotions "},
       {{"5.txt", CrLfFile(PromotionLines(5))}},
       {"promotionid=5"}},
      {"first request refused",
       {"resultcode=0\r\nsourceflag=2\r\nresultmessage=dealer blocked\r\npromotionid=9"},
       {},
       nullptr,
       {"E:-2-ErrPromoDown ", "I:-1-PromoID 0", "E:-2-ServerMessage dealer blocked"},
       {},
       {}},
      {"unreadable offer", {"resultcode=1\r\npromotionid=nine\r\nchecksum1=0"}, {}, nullptr,
       {"E:-1-ErrPromoDown ", "I:-1-PromoID 0", "E:-1-ServerMessage ErrParseResponse"}, {}, {}},
      {"check text differs",
       {Offer("1", 1), Offer("8", 8, "END 000000000009")},
       {kAccepted},
       nullptr,
       {"I:-1-SuccPromo ", "I:-1-PromoID 1", "E:-1-ErrPromoDown ", "I:-1-PromoID 8",
        "E:-1-ServerMessage ErrChecksum"},
       {{"PR1.txt", CrLfFile(PromotionLines(1))}},
       {"promotionid=1"}},
      {"the disk is full",
       {Offer("1", 1)},
       {},
       [&] {
         env.fault = [](const std::string& call, const std::string&) {
           if (call == "Append") throw EWriteError("Stream write error");
         };
       },
       Twice({"E:-1-ErrPromoDown ", "I:-1-PromoID 1", "E:-1-ServerMessage Stream write error"}),
       {},
       {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Download());
    root.Make("download");
    FormTestAccess::PromoPrefix(*form) = "PR";
    form->SetLogFileName("run.log");
    http->Reset();
    for (const std::string& offer : c.offers) http->Reply("promo", offer);
    for (const std::string& answer : c.confirmations) {
      if (answer[0] == '!') http->Fail("promoconf", answer.substr(1)); else http->Reply("promoconf", answer);
    }
    env.fault = nullptr;
    if (c.arrange) c.arrange();

    EXPECT_NO_THROW(form->ProcessRun(kNoLetter, kFlagPromotions)) << c.name;
    env.fault = nullptr;

    EXPECT_EQ(LogLines(), Section(c.entries)) << c.name;
    EXPECT_EQ(FileContents(Download()), c.files) << c.name;
    EXPECT_EQ(http->FieldsPostedTo("promo"), std::vector<Lines>(c.offers.size(), kLoginPro)) << c.name;
    std::vector<Lines> confirmations;
    for (const std::string& id : c.confirmed_ids) {
      confirmations.push_back(kLoginPom);
      confirmations.back().push_back(id);
    }
    EXPECT_EQ(http->FieldsPostedTo("promoconf"), confirmations) << c.name;
    EXPECT_EQ(http->posts.size(), c.offers.size() + c.confirmed_ids.size()) << c.name;
  }
}

TEST_F(PromotionTest, ARequestThatCannotBePostedEndsTheRunAfterTheSummary) {
  struct Case {
    const char* name;
    Lines offers_before_failure;
    Lines entries;
    Contents files;
  };
  const Case cases[] = {
      {"at the first request", {}, {}, {}},
      {"after one promotion", {Offer("1", 1)}, {"I:-1-SuccPromo ", "I:-1-PromoID 1"},
       {{"PR1.txt", CrLfFile(PromotionLines(1))}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Download());
    root.Make("download");
    form->SetLogFileName("run.log");
    http->Reset();
    for (const std::string& offer : c.offers_before_failure) http->Reply("promo", offer);
    http->Fail("promo", "Socket Error # 111\r\nConnection refused");
    http->Reply("promoconf", kAccepted);
    http->Reply("dn", "resultcode=1\r\nnotedate=20080315\r\nchecksum1=0\r\nnoteid=0");

    EXPECT_THROW(form->ProcessRun(kNoLetter, kFlagPromotions | kFlagDeliveryNotes), Exception) << c.name;

    // No EndProc, no delivery-note section; the failure and a summary that
    // names the section are still written.
    EXPECT_EQ(LogLines(), Join({{"", "I:-1-StartProc download promotion"}, c.entries,
                                {"E:-1-ErrAbort Socket Error # 111  Connection refused", "", "0 OrdPending",
                                 "ErrOn download promotion"}}))
        << c.name;
    EXPECT_EQ(FileContents(Download()), c.files) << c.name;
    EXPECT_TRUE(http->FieldsPostedTo("dn").empty()) << c.name;
  }
}

TEST_F(PromotionTest, SavePromotionNamesTheFileByTheIdAsANumber) {
  auto promotion = std::make_unique<TPromoResult>();
  promotion->ParseResponse(Offer("+0017", 3));
  ASSERT_EQ(promotion->ResultCode, 1);
  std::unique_ptr<TCommonResult> saved = form->SavePromotion(*promotion);
  EXPECT_EQ(saved->ResultCode, 1);
  EXPECT_EQ(FileContents(Download()), (Contents{{"PR17.txt", CrLfFile(PromotionLines(3))}}));

  std::filesystem::remove_all(Download());
  std::unique_ptr<TCommonResult> failed = form->SavePromotion(*promotion);
  EXPECT_EQ(failed->ResultCode, 0);
  EXPECT_EQ(failed->SourceFlag, 1);
  EXPECT_EQ(failed->ResultMessage, "Cannot create file \"" + Download() + "PR17.txt\". No such file or directory");
}

}  // namespace
}  // namespace tolva
