// A list of lines held as offsets into one text: a few bytes per line
// beside the text itself, however short the lines are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "growable.h"

namespace cresk {

/// Keeps alive the bytes that a line list refers into. Copies of the list
/// share it, so no copy's lines can outlive their text.
using TextOwner = std::shared_ptr<const void>;

/// The number of "\n" bytes in `text`.
size_t countNewlines(std::string_view text);

/// Lines of text, each read as a view into bytes the list keeps alive.
///
/// The list stores where each line starts, plus one mark past the end of
/// the last; a line ends one byte (its newline) before the next one starts.
/// Where the lines are short, as in most long outputs, the starts are kept
/// in groups of 64: a 32-bit start for the group and a 16-bit distance from
/// it for each line, about 2 bytes a line. Otherwise a text of less than
/// 4 GiB takes 32-bit starts, a longer one 64-bit.
class LineList {
 public:
  /// Texts up to this size take 32-bit offsets: the largest offset stored
  /// is the text's size plus one.
  static constexpr uint64_t kNarrowLimit = UINT32_MAX - 1;
  /// A group of the grouped form holds 2^kGroupBits lines.
  static constexpr int kGroupBits = 6;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const LineList* list, size_t at) : list_(list), at_(at) {}
    std::string_view operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const LineList* list_ = nullptr;
    size_t at_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  LineList() = default;

  /// A list of copies of `lines`, in one text of its own.
  LineList(std::initializer_list<std::string_view> lines) : LineList(lines.begin(), lines.end()) {}

  /// A list of copies of the lines in [first, last), in one text of its own.
  template <class It>
  LineList(It first, It last) {
    size_t bytes = 0;
    size_t count = 0;
    for (It it = first; it != last; ++it, ++count) bytes += std::string_view(*it).size() + 1;
    if (count == 0) return;
    auto text = std::make_shared<std::string>();
    text->reserve(bytes);
    startIndex(count, bytes);
    for (It it = first; it != last; ++it) {
      text->append(std::string_view(*it));
      text->push_back('\n');
      addStart(text->size());
    }
    base_ = text->data();
    owner_ = std::move(text);
  }

  /// The lines of `text`, cut at each "\n": one more line than it has
  /// newlines. `text` lies in the bytes `owner` keeps alive (or in bytes
  /// the caller keeps, when `owner` is null). `narrowLimit` is the largest
  /// text indexed with 32-bit offsets (and in groups).
  static LineList split(TextOwner owner, std::string_view text,
                        uint64_t narrowLimit = kNarrowLimit);

  /// A list to be built while its text arrives: one line starting at 0 so
  /// far. addLinesIn adds the lines of each piece that comes, close ends
  /// the list once its text is complete, and attach says where the text
  /// lies at last (it may move while it grows).
  static LineList growing();

  /// Adds a line for each "\n" in `piece`, the part of the list's text
  /// that begins `offset` bytes into it, and gives how many there were.
  /// Past `narrowLimit`, offsets are held in 64 bits.
  size_t addLinesIn(std::string_view piece, uint64_t offset, uint64_t narrowLimit = kNarrowLimit);

  /// Ends a list built by addLinesIn on a text of `textSize` bytes: its
  /// last line runs to the end of the text.
  void close(uint64_t textSize, uint64_t narrowLimit = kNarrowLimit);

  /// The text the lines of a growing list lie in, from its first byte.
  void attach(TextOwner owner, const char* text) {
    owner_ = std::move(owner);
    base_ = text;
  }

  /// The most the index of a text of `textBytes` bytes holding `newlines`
  /// newlines takes, in bytes: one 32-bit or 64-bit offset a line and one
  /// past the last.
  static uint64_t indexBytes(uint64_t textBytes, uint64_t newlines) {
    return (newlines + 2) * (textBytes > kNarrowLimit ? sizeof(uint64_t) : sizeof(uint32_t));
  }

  size_t size() const {
    switch (form_) {
      case Form::Grouped: return linesIn(near_);
      case Form::Narrow: return linesIn(narrow_);
      case Form::Wide: return linesIn(wide_);
    }
    return 0;
  }
  bool empty() const { return size() == 0; }

  std::string_view operator[](size_t i) const {
    uint64_t from = 0;
    uint64_t to = 0;
    switch (form_) {
      case Form::Grouped:
        from = groupedStart(i);
        to = groupedStart(i + 1);
        break;
      case Form::Narrow:
        from = narrow_[i];
        to = narrow_[i + 1];
        break;
      case Form::Wide:
        from = wide_[i];
        to = wide_[i + 1];
        break;
    }
    return {base_ + from, static_cast<size_t>(to - from - 1)};
  }
  /// All the lines as one text, each but the last followed by its newline:
  /// the lines lie one after another in the text they index.
  std::string_view joined() const {
    if (empty()) return {};
    const std::string_view first = front();
    const std::string_view last = back();
    return {first.data(), static_cast<size_t>(last.data() + last.size() - first.data())};
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  /// Drops the last line.
  void pop_back() { truncate(size() - 1); }

  /// Keeps the first `n` lines (all when there are fewer). The index gives
  /// back its room when most of it is no longer used.
  void truncate(size_t n);

  /// The bytes of one line's offset: 2 in groups, else 4 or 8.
  int offsetBytes() const { return form_ == Form::Grouped ? 2 : form_ == Form::Narrow ? 4 : 8; }

  /// Same lines, byte for byte.
  friend bool operator==(const LineList& a, const LineList& b);

 private:
  enum class Form : uint8_t { Grouped, Narrow, Wide };

  template <class Offset>
  static size_t linesIn(const GrowableArray<Offset>& at) {
    return at.empty() ? 0 : at.size() - 1;
  }
  // The first group starts at 0, so a list of up to 64 lines needs no
  // group starts at all.
  uint64_t groupStart(size_t group) const { return group == 0 ? 0 : narrow_[group - 1]; }
  uint64_t groupedStart(size_t i) const { return groupStart(i >> kGroupBits) + near_[i]; }
  // An empty index with room for `lines` lines of a text of `bytes` bytes,
  // its first line starting at 0.
  void startIndex(size_t lines, uint64_t bytes);
  // Adds a start to the grouped form: false, adding nothing, when it lies
  // too far from its group's first start for 16 bits. A start that begins
  // a group is that group's first, at distance 0.
  bool addGroupedStart(uint64_t at) {
    const size_t i = near_.size();
    if (i > 0 && (i & ((size_t{1} << kGroupBits) - 1)) == 0) {
      narrow_.push_back(static_cast<uint32_t>(at));
      near_.push_back(0);
      return true;
    }
    const uint64_t distance = at - groupStart(i >> kGroupBits);
    if (distance > UINT16_MAX) return false;
    near_.push_back(static_cast<uint16_t>(distance));
    return true;
  }
  // Adds the offset where the next line starts (or the mark past the last).
  void addStart(uint64_t at) {
    if (form_ == Form::Grouped) {
      if (addGroupedStart(at)) return;
      ungroup();
    }
    if (form_ == Form::Narrow) {
      narrow_.push_back(static_cast<uint32_t>(at));
    } else {
      wide_.push_back(at);
    }
  }
  // Adds a start, in 64 bits once it is past `narrowLimit`.
  void addLineStart(uint64_t at, uint64_t narrowLimit) {
    if (at > narrowLimit && form_ != Form::Wide) widen();
    addStart(at);
  }
  // Turns a grouped index into 32-bit starts, for a group of lines too
  // long to be reached by 16-bit distances.
  void ungroup();
  // Turns the index into 64-bit starts, for a text that grew past 4 GiB.
  void widen();

  TextOwner owner_;
  const char* base_ = nullptr;
  Form form_ = Form::Grouped;
  GrowableArray<uint16_t> near_;    // grouped: each start's distance from its group's
  GrowableArray<uint32_t> narrow_;  // narrow: each start; grouped: each later group's first start
  GrowableArray<uint64_t> wide_;
};

}  // namespace cresk
