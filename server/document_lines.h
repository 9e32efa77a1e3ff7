#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/string_list.h"

namespace tolva {

// The lines of a downloaded document, saved as one text: every line followed
// by CR LF. The lines of an answer are views into the answer's own text, so
// a document is held once, as it arrived, and saved from there; lines added
// one by one are kept as the text they are saved as. Texts are limited to
// 4 GiB.
class TDocumentLines {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator(const TDocumentLines* lines, size_t index) : lines_(lines), index_(index) {}
    std::string_view operator*() const { return (*lines_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const TDocumentLines* lines_;
    size_t index_;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  TDocumentLines() = default;
  TDocumentLines(std::initializer_list<std::string_view> lines);

  // Makes the lines answer's line1 ... line<count> (count at most its
  // Count()), views into answer, which must stay unchanged while they are
  // in use.
  void View(const TNameValueText& answer, size_t count);
  // Adds line, which must hold no CR or LF of its own to read back as one
  // line, after lines added so far (lines viewed in an answer are dropped);
  // raises std::length_error when the text would reach 4 GiB.
  void Append(std::string_view line);
  void Clear();
  // Copies lines viewed in an answer into lines of their own, for an answer
  // about to be replaced.
  void KeepOwnCopy();

  size_t size() const { return answer_ != nullptr ? viewed_ : line_ends_.size(); }
  bool empty() const { return size() == 0; }
  std::string_view operator[](size_t index) const;
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // The bytes of the saved text: every line followed by CR LF.
  uint64_t SavedSize() const;
  // Appends the saved text to file, straight from where the lines are held
  // but in pieces gathered to a few writes.
  void WriteSavedText(WritableFile& file) const;

  bool operator==(const TDocumentLines& other) const;
  friend bool operator==(const TDocumentLines& lines, const std::vector<std::string>& expected);

 private:
  // Lines of an answer.
  const TNameValueText* answer_ = nullptr;
  size_t viewed_ = 0;
  // Lines of their own.
  std::string text_;
  std::vector<uint32_t> line_ends_;  // where each line's CR LF begins in text_
};

}  // namespace tolva
