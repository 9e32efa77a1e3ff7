/*
 * Checks how TMemIniFile finds texts by section and key. Each test builds the object from a whole
 * catalogue held in memory and asks ReadString for texts, passing a fallback that comes back when
 * nothing matches. The first test also runs DecodeTextFile ahead of the parser; the others hand it
 * plain strings.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "platform/text_encoding.h"
#include "tests/scoped_locale.h"
#include "tests/text_files.h"

namespace tolva {
namespace {

// No catalogue below contains this text, so a lookup that failed can be told from one that found a
// text, even an empty one.
constexpr char kFallback[] = "missing";

// The catalogue as each editor saves it gives the same sections and texts
// once decoded: no mark ends up in the first section's name.
TEST(MemIniFileTest, TheCatalogueInEveryEditorsEncodingReadsTheSame) {
  const std::u16string text = u"[EN]\r\nNoErr=No errors.\r\n[DE]\r\nNoErr=Keine Fehler.\r\n";
  // Copying unit by unit narrows each char16_t to a char, which gives valid UTF-8 only while the
  // text stays pure ASCII.
  const std::string utf8(text.begin(), text.end());
  const std::pair<const char*, std::string> encodings[] = {
      {"UTF-8", utf8},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8},
      {"UTF-16 LE", testing::Utf16File(text, testing::kLittleEndian)},
      {"UTF-16 BE", testing::Utf16File(text, testing::kBigEndian)},
  };
  for (const auto& [what, content] : encodings) {
    TMemIniFile ini(DecodeTextFile(content));
    EXPECT_EQ(ini.ReadString("EN", "NoErr", kFallback), "No errors.") << what;
    EXPECT_EQ(ini.ReadString("de", "noerr", kFallback), "Keine Fehler.") << what;
  }
}

TEST(MemIniFileTest, ReadsSectionsByTheCatalogueRules) {
  TMemIniFile ini(
      "Before=ignored\r\n"
      "[de]\r\n"
      "  SuccUp  =  uploaded  fine  \r\n"
      "; Comment=no\r\n"
      "Empty=\r\n"
      "Formula=a=b\r\n"
      "NoEquals\r\n"
      "Twice=first\r\n"
      "Twice=second\r\n"
      "[EN]\n"
      "SuccUp=english\n"
      "[ DE ]\n"
      "Other=only in the last DE\n"
      "[]\n"
      "Key=empty section\n");
  EXPECT_EQ(ini.ReadString("DE", "Before", kFallback), kFallback);
  // Only the last section named DE is searched.
  EXPECT_EQ(ini.ReadString("DE", "SuccUp", kFallback), kFallback);
  // The header is "[ DE ]" and the lookup "de": spaces inside the brackets and letter case do not
  // count.
  EXPECT_EQ(ini.ReadString("de", "other", kFallback), "only in the last DE");
  EXPECT_EQ(ini.ReadString("en", "SUCCUP", kFallback), "english");
  EXPECT_EQ(ini.ReadString("", "Key", kFallback), "empty section");
  EXPECT_EQ(ini.ReadString("FR", "SuccUp", kFallback), kFallback);
}

TEST(MemIniFileTest, KeysAreTrimmedLastWinsAndEmptyTextIsText) {
  // One DE section only, because a later one would hide these keys.
  TMemIniFile ini(
      "[DE]\n"
      "  SuccUp  =  uploaded  fine  \n"
      "; Comment=no\n"
      "Empty=\n"
      "Formula=a=b\n"
      "NoEquals\n"
      "Twice=first\n"
      "Twice=second\n");
  // Outer spaces go, the two inner ones stay.
  EXPECT_EQ(ini.ReadString("DE", "SuccUp", kFallback), "uploaded  fine");
  EXPECT_EQ(ini.ReadString("DE", "; Comment", kFallback), kFallback);
  EXPECT_EQ(ini.ReadString("DE", "Empty", kFallback), "");
  // The first equals sign splits the line; later ones belong to the text.
  EXPECT_EQ(ini.ReadString("DE", "Formula", kFallback), "a=b");
  EXPECT_EQ(ini.ReadString("DE", "NoEquals", kFallback), kFallback);
  EXPECT_EQ(ini.ReadString("DE", "Twice", kFallback), "second");
}

TEST(MemIniFileTest, SectionsAndKeysIgnoreTheCaseOfAsciiLettersInATurkishLocale) {
  int locales = 0;
  for (const char* name : testing::kTurkishLocales) {
    testing::ScopedLocale locale(name);
    if (!locale.active()) continue;
    ++locales;
    TMemIniFile ini("[de]\nPROMOID=Aktion\nORDPENDING=offen\n[LI]\nNoErr=ok\n");
    EXPECT_EQ(ini.ReadString("DE", "PromoID", kFallback), "Aktion") << name;
    EXPECT_EQ(ini.ReadString("DE", "OrdPending", kFallback), "offen") << name;
    EXPECT_EQ(ini.ReadString("li", "NOERR", kFallback), "ok") << name;
  }
  if (locales == 0) GTEST_SKIP() << "no Turkish locale on this machine; scripts/install-deps generates them";
}

}  // namespace
}  // namespace tolva
