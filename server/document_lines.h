#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// The lines of a downloaded document, held as the one text they are saved
// as: every line followed by CR LF. The saved text is thus built while the
// lines are collected, and a line is a view into it. Texts are limited to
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

  // Makes room for line_count lines of byte_count bytes in all, breaks not
  // counted; room beyond what the lines then fill is never touched.
  void Reserve(size_t line_count, size_t byte_count);
  // Adds line, which must hold no CR or LF of its own to read back as one
  // line; raises std::length_error when the text would reach 4 GiB.
  void Append(std::string_view line);
  void Clear();

  size_t size() const { return line_ends_.size(); }
  bool empty() const { return line_ends_.empty(); }
  std::string_view operator[](size_t index) const;
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // The text that is saved: every line followed by CR LF.
  std::string_view SavedText() const { return text_; }

  bool operator==(const TDocumentLines& other) const {
    return text_ == other.text_ && line_ends_ == other.line_ends_;
  }
  friend bool operator==(const TDocumentLines& lines, const std::vector<std::string>& expected);

 private:
  std::string text_;
  std::vector<uint32_t> line_ends_;  // where each line's CR LF begins in text_
};

}  // namespace tolva
