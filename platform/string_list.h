#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/strings.h"

namespace tolva {

// The name=value lookup that settings files and server answers share: the
// first line that holds "=" and whose text before its first "=" equals the
// name (ignoring case) yields the rest of that line; no such line, no value.
//
// NameIndex finds that first line in constant time: an open-addressing table
// of line keys, numbers that its owner maps back to its lines. It keeps no
// text of its own, so the owner passes named(key, name), which tells whether
// the line of a recorded key is named name. Beside each key it keeps 8 bits
// of the name's hash, so that a probe reads the owner's text almost only
// where the names match.
class NameIndex {
 public:
  NameIndex() { Reset(0); }

  // Forgets every name and makes room for max_names of them.
  void Reset(size_t max_names);

  // Records key under name unless a key of the same name (ignoring case) is
  // recorded already: the first line of a name wins. At most max_names keys
  // are recorded between resets; key must not be kNoKey. hash is
  // CaseFoldedHash(name).
  template <class Named>
  void Insert(std::string_view name, uint32_t hash, uint32_t key, const Named& named) {
    const size_t slot = SlotOf(name, hash, named);
    if (keys_[slot] != kNoKey) return;
    keys_[slot] = key;
    tags_[slot] = TagOf(hash);
  }

  // hash is CaseFoldedHash(name).
  template <class Named>
  std::optional<uint32_t> Find(std::string_view name, uint32_t hash, const Named& named) const {
    uint32_t key = keys_[SlotOf(name, hash, named)];
    if (key == kNoKey) return std::nullopt;
    return key;
  }

  // Starts loading the slot of a name of this hash from memory, for an Insert
  // or Find a little later: a large table is read at random places, and
  // these reads would otherwise wait for memory one by one.
  void Prefetch(uint32_t hash) const {
    const size_t slot = hash & mask_;
    __builtin_prefetch(&keys_[slot]);
    __builtin_prefetch(&tags_[slot]);
  }

  static constexpr uint32_t kNoKey = UINT32_MAX;

 private:
  // The slot comes from the low bits of the hash, the tag from the high ones.
  static uint8_t TagOf(uint32_t hash) { return static_cast<uint8_t>(hash >> 24); }

  // The slot that holds name, or the empty one where it belongs.
  template <class Named>
  size_t SlotOf(std::string_view name, uint32_t hash, const Named& named) const {
    const uint8_t tag = TagOf(hash);
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      if (keys_[slot] == kNoKey) return slot;
      if (tags_[slot] == tag && named(keys_[slot], name)) return slot;
    }
  }

  std::vector<uint32_t> keys_;  // never empty, a power of 2 in size
  std::vector<uint8_t> tags_;
  size_t mask_ = 0;  // keys_.size() - 1, kept apart: computed in Prefetch, GCC 12 drops the prefetch
};

// An ordered list of text lines, each its own string, with the lookup above:
// settings files and the fields of a request.
class TStringList {
 public:
  TStringList() = default;
  explicit TStringList(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  // Replaces the lines by those of text (see SplitLines).
  void SetText(std::string_view text);
  void Add(std::string line);
  // Makes room for line_count lines in all, so that adding them moves none.
  void Reserve(size_t line_count) { lines_.reserve(line_count); }
  void Clear();

  size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](size_t index) const { return lines_[index]; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // The value of the first line named name; empty when no line carries it.
  std::string Values(std::string_view name) const;
  // True when a line is named name, even with an empty value.
  bool HasName(std::string_view name) const { return FirstLineNamed(name).has_value(); }

 private:
  std::optional<uint32_t> FirstLineNamed(std::string_view name) const;
  void BuildIndex() const;
  bool LineNamed(uint32_t line, std::string_view name) const;

  std::vector<std::string> lines_;
  // Built once per content, at the first lookup.
  mutable NameIndex index_;
  mutable bool indexed_ = false;
};

// A text of name=value lines held whole, with the lookup above: a server's
// answer. Its lines and values are views into the one text it holds, which
// it takes over, so that an answer of many lines costs no copy and no string
// per line. Texts are limited to 4 GiB.
//
// The lines of a document, named "line" and their number, make up almost
// all of a large answer; they are kept apart from the index, by number: a
// name that SameText finds equal to "line" and n in decimal, for n from 1 to
// Count(), has its first line's value in slot n. Every other name is in the
// index. Which of the two holds a name depends on the name alone, so the
// lookup finds what the rule above finds.
class TNameValueText {
 public:
  // Takes text over (its part before the first NUL counts) and indexes its
  // lines; raises std::length_error for a text of 4 GiB or more.
  void SetText(std::string text);

  size_t Count() const { return count_; }
  // The length of the text that counts.
  size_t Size() const { return size_; }
  // The text that counts: before its first NUL.
  std::string_view Text() const { return std::string_view(text_.data(), size_); }
  // The lines, split by the rule of SplitLines.
  std::vector<std::string_view> Lines() const;

  // The value of the first line named name, a view into the text held, valid
  // until the next SetText; empty when no line carries it.
  std::string_view Values(std::string_view name) const;
  // Values("line" + n) for n from 1 on, found by number up to Count().
  std::string_view DocumentLine(size_t n) const;

 private:
  // Where a value lies in the text; start is NameIndex::kNoKey for none.
  struct ValueSpan {
    uint32_t start = NameIndex::kNoKey;
    uint32_t end = 0;
  };

  bool LineNamed(uint32_t start, std::string_view name) const;
  void BuildIndex();
  // The number of a document line's name, or 0 for any other name.
  size_t DocumentLineNumber(std::string_view name) const;

  std::string text_;
  size_t size_ = 0;
  size_t count_ = 0;
  std::vector<ValueSpan> document_lines_;  // slot n - 1 for line n
  NameIndex index_;                        // keys: where each line begins in the text
};

}  // namespace tolva
