/*
 * Tells order names from set-aside names and converts between the two. TimestampedName builds a
 * set-aside name from an order name, shortening it where the length limit demands; IsSetAsideName
 * and OrderNameOfSetAside read such a name from its end backwards: extension, optional number,
 * stamp, selector. Builder and readers share one fixed stamp layout, so a change to the stamp's
 * format must be made in both.
 */
#include "orders/order_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "platform/datetime.h"
#include "platform/strings.h"

namespace tolva {

namespace {

// The text from the name's last dot to its end; empty without a dot.
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "..._L_yyyy-mm-dd_hh-nn-ss": a selector letter, then the time stamp.
bool EndsInSelectorAndStamp(std::string_view stem) {
  constexpr std::string_view kShape = "_L_0000-00-00_00-00-00";
  if (stem.size() < kShape.size()) return false;
  stem.remove_prefix(stem.size() - kShape.size());
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = stem[i];
    // Only the shape is checked, not the date: a month of 99 fits. The cast is needed because
    // isalnum is undefined for negative char values.
    const bool fits = kShape[i] == '0'   ? c >= '0' && c <= '9'
                      : kShape[i] == 'L' ? std::isalnum(static_cast<unsigned char>(c)) != 0
                                         : c == kShape[i];
    if (!fits) return false;
  }
  return true;
}

// The stem of a set-aside name without a further name's number.
std::string_view WithoutNumber(std::string_view stem) {
  // The stamp itself ends in "-" and digits, so digits alone prove nothing: "-09" of
  // "4711_A_2008-03-15_14-05-09" stays because what precedes it is no full stamp, while a "-2"
  // after it goes.
  const size_t last = stem.find_last_of("-_");
  if (last != std::string_view::npos && AllDigits(stem.substr(last + 1)) && EndsInSelectorAndStamp(stem.substr(0, last)))
    return stem.substr(0, last);
  return stem;
}

// Room for a further name's "-9999" after the stamp.
constexpr size_t kNumberRoom = 5;

}  // namespace

bool MatchesOrderPattern(const std::string& name, const std::string& suffix_letter) {
  std::string ending = "_" + suffix_letter + ".txt";
  return name.size() >= ending.size() && SameText(name.substr(name.size() - ending.size()), ending);
}

bool IsPlainDirectory(const DirEntry& entry) { return entry.is_directory && !entry.hidden && !entry.read_only; }

std::string NameBase(const std::string& name) {
  std::string extension = ExtensionOf(name);
  // Without a dot the name is returned whole; searching for an empty extension would find it at 0
  // and leave nothing.
  return extension.empty() ? name : name.substr(0, name.find(extension));
}

std::string TimestampedName(const std::string& name, const std::tm& time) {
  const std::string base = NameBase(name);
  std::string tail = "_";
  tail += FormatFileTimestamp(time);
  tail += ExtensionOf(name);
  if (base.size() + tail.size() + kNumberRoom <= kNameMax) return base + tail;
  char hash[10];
  std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(ContentHash(name) & 0xFFFFFFFFu));
  const std::string selector = base.size() >= 2 ? base.substr(base.size() - 2) : base;
  // For a base of 246 bytes and ".txt": 9 for the hash, 2 for the selector, 24 for the tail and 5
  // spare make 40, so 215 bytes of the base stay and the result has 250.
  const size_t tail_size = std::string_view(hash).size() + selector.size() + tail.size() + kNumberRoom;
  // The extension alone may be too long: then it goes short too.
  if (tail_size >= kNameMax) {
    std::string short_name = base.substr(0, 16);
    short_name += hash;
    short_name += selector;
    short_name += '_';
    short_name += FormatFileTimestamp(time);
    return short_name;
  }
  // A cut never splits a UTF-8 character.
  size_t keep = std::min(base.size() - selector.size(), kNameMax - tail_size);
  while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return base.substr(0, keep) + hash + selector + tail;
}

bool IsSetAsideName(const std::string& name) {
  if (name.size() < 4 || !SameText(name.substr(name.size() - 4), ".txt")) return false;
  return EndsInSelectorAndStamp(WithoutNumber(std::string_view(name).substr(0, name.size() - 4)));
}

// Call it only for a name IsSetAsideName accepts: on a shorter one the unsigned subtractions would
// wrap.
std::string OrderNameOfSetAside(const std::string& name) {
  constexpr size_t kStamp = std::string_view("_0000-00-00_00-00-00").size();
  const std::string extension = name.substr(name.size() - 4);
  const std::string_view stem = WithoutNumber(std::string_view(name).substr(0, name.size() - 4));
  return std::string(stem.substr(0, stem.size() - kStamp)) + extension;
}

}  // namespace tolva
