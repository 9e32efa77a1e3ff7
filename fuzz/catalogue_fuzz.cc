// The message catalogue file: for any text, TMemIniFile and TTolvaMessages
// give each section and key the text that the catalogue rules give (the last
// section of a name, the last key in it, names and keys in any letter case),
// and the not-found text where there is none.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "messages/tolva_messages.h"
#include "platform/ini_file.h"

namespace {

using namespace tolva::fuzz;

// Entries keep file order and duplicates, so that Lookup can choose the last one.
struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

std::vector<Section> ReadCatalogue(std::string_view text) {
  std::vector<Section> sections;
  for (const std::string& raw : reference::SplitLines(text)) {
    std::string line = reference::Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    // "[]" opens a section with an empty name. A line such as "[DE" without the closing bracket is
    // no header and is read on as a possible entry.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({reference::Trim(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    // Entries before the first header belong to no section and are dropped.
    if (sections.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c".
    sections.back().entries.emplace_back(reference::Trim(line.substr(0, eq)), reference::Trim(line.substr(eq + 1)));
  }
  return sections;
}

std::string Lookup(const std::vector<Section>& sections, const std::string& section, const std::string& key) {
  for (size_t s = sections.size(); s-- > 0;) {
    if (!reference::SameName(sections[s].name, section)) continue;
    const auto& entries = sections[s].entries;
    for (size_t e = entries.size(); e-- > 0;) {
      if (reference::SameName(entries[e].first, key)) return entries[e].second;
    }
    // The last section of a name decides alone. With "[DE] a=1" followed later by "[DE] b=2",
    // looking up "a" in DE gives the not-found text.
    return tolva::kMessageNotFound;
  }
  return tolva::kMessageNotFound;
}

// Swaps the case of ASCII letters only, giving names that must still match in every locale tried.
std::string Flipped(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void CheckCatalogue(std::string_view text, const std::string& locale);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  for (const std::string& locale : LookupLocales()) {
    // Set before the check, so that reading the catalogue, looking up and computing the expected
    // text all run under the same locale.
    std::setlocale(LC_ALL, locale.c_str());
    CheckCatalogue(text, locale);
  }
  // The locale is process-wide and would otherwise carry over to the next input.
  std::setlocale(LC_ALL, "C");
  return 0;
}

namespace {

void CheckCatalogue(std::string_view text, const std::string& locale) {
  const std::vector<Section> sections = ReadCatalogue(text);

  // The fixed names test lookups even when the text has no sections. The limits below keep the
  // work per input small; they are tested before up to three names are added, so the sets can
  // reach 12 sections and 26 keys.
  std::set<std::string> section_names = {"DE", "", "EN"};
  std::set<std::string> keys = {"SuccUp", "", "ErrConfirm", "PromoID"};
  for (const Section& s : sections) {
    // Section names are stored trimmed, so the variant with a trailing space must not be found.
    if (section_names.size() < 10) section_names.insert({s.name, Flipped(s.name), s.name + " "});
    for (const auto& entry : s.entries) {
      if (keys.size() < 24) keys.insert({entry.first, Flipped(entry.first), entry.first + "x"});
    }
  }

  const tolva::TMemIniFile ini(text);
  tolva::TTolvaMessages messages(text);
  for (const std::string& section : section_names) {
    // The one-argument GetMessage below depends on this language, so it must be set before the
    // keys are tried.
    messages.SetLanguage(section);
    for (const std::string& key : keys) {
      const std::string expected = Lookup(sections, section, key);
      const std::string where = "locale " + locale + ", section " + Quoted(section) + ", key " + Quoted(key);
      if (ini.ReadString(section, key, tolva::kMessageNotFound) != expected)
        Fail("TMemIniFile::ReadString", where + "\nexpected " + Quoted(expected));
      if (messages.GetMessage(key) != expected) Fail("GetMessage in the current language", where);
      if (!section.empty() && messages.GetMessage(key, section) != expected) Fail("GetMessage of a section", where);
    }
  }
}

}  // namespace
