#include "lines.h"

#include <bit>
#include <cstring>

namespace cresk {

namespace {

constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
constexpr uint64_t kNewlines = 0x0a0a0a0a0a0a0a0aULL;

// The eight bytes at `p` as a mask with the high bit of each byte set where
// that byte is a newline, and no other bit: exact, unlike the shorter test
// for "holds a zero byte" that may also flag a byte above a match.
uint64_t newlineMask(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const uint64_t v = word ^ kNewlines;
  return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// The newlines among the 64 bytes at `p`, one bit a byte: byte j is bit j.
uint64_t newlineBits64(const char* p) {
  uint64_t bits = 0;
  for (int w = 0; w < 8; ++w) {
    // Gathers the high bit of each byte (bits 7, 15, ... 63) into the top
    // byte, in byte order; no two products overlap, so nothing carries.
    const uint64_t byteBits = ((newlineMask(p + 8 * w) >> 7) * 0x0102040810204080ULL) >> 56;
    bits |= byteBits << (8 * w);
  }
  return bits;
}

// Calls `add` with the start of every line after the first, a word of
// bytes at a time: cheaper than a search call per line when lines are
// short, as long outputs of many lines mostly are. Stops, false, when `add`
// says false.
template <class Add>
bool forEachLineStart(std::string_view text, Add add) {
  size_t i = 0;
  // 64 bytes at a time: where lines are a few bytes long, the loop over a
  // block's newlines ends (and is mispredicted) once a block, not once a word.
  for (; i + 64 <= text.size(); i += 64) {
    for (uint64_t bits = newlineBits64(text.data() + i); bits != 0; bits &= bits - 1) {
      if (!add(i + static_cast<size_t>(std::countr_zero(bits)) + 1)) return false;
    }
  }
  for (; i + 8 <= text.size(); i += 8) {
    for (uint64_t mask = newlineMask(text.data() + i); mask != 0; mask &= mask - 1) {
      if (!add(i + static_cast<size_t>(std::countr_zero(mask)) / 8 + 1)) return false;
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '\n' && !add(i + 1)) return false;
  }
  return true;
}

// The starts of the `lines` lines of `text` and the mark past the last,
// written straight into an index sized once.
template <class Offset>
void fillStarts(GrowableArray<Offset>& at, size_t lines, std::string_view text) {
  at.resizeForOverwrite(lines + 1);
  Offset* out = at.data();
  size_t k = 0;
  out[k++] = 0;
  forEachLineStart(text, [&](uint64_t start) {
    out[k++] = static_cast<Offset>(start);
    return true;
  });
  out[k] = static_cast<Offset>(text.size() + 1);
}

}  // namespace

size_t countNewlines(std::string_view text) {
  // Each newline leaves one high bit in its byte; the multiplication sums
  // them in the top byte.
  size_t count = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    count += static_cast<size_t>(((newlineMask(text.data() + i) >> 7) * 0x0101010101010101ULL) >> 56);
  }
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

void LineList::startIndex(size_t lines, uint64_t bytes) {
  if (bytes > kNarrowLimit) {
    form_ = Form::Wide;
    wide_.reserve(lines + 1);
  } else {
    form_ = Form::Grouped;
    near_.reserve(lines + 1);
    narrow_.reserve(lines >> kGroupBits);
  }
  addStart(0);
}

void LineList::ungroup() {
  GrowableArray<uint32_t> starts;
  starts.reserve(near_.size() + 1);
  for (size_t i = 0; i < near_.size(); ++i) starts.push_back(static_cast<uint32_t>(groupedStart(i)));
  narrow_ = std::move(starts);
  near_ = GrowableArray<uint16_t>();
  form_ = Form::Narrow;
}

void LineList::widen() {
  const size_t starts = form_ == Form::Grouped ? near_.size() : narrow_.size();
  GrowableArray<uint64_t> wide;
  wide.reserve(starts + 1);
  for (size_t i = 0; i < starts; ++i) {
    wide.push_back(form_ == Form::Grouped ? groupedStart(i) : narrow_[i]);
  }
  wide_ = std::move(wide);
  near_ = GrowableArray<uint16_t>();
  narrow_ = GrowableArray<uint32_t>();
  form_ = Form::Wide;
}

LineList LineList::growing() {
  LineList list;
  // Room for the lines of a short output (a line, its end and the empty
  // line the sentinel's newline leaves) in one allocation.
  list.near_.reserve(4);
  list.addStart(0);
  return list;
}

size_t LineList::addLinesIn(std::string_view piece, uint64_t offset, uint64_t narrowLimit) {
  size_t added = 0;
  if (form_ == Form::Grouped && piece.size() <= narrowLimit - std::min(narrowLimit, offset)) {
    // The common case, a long output of short lines, in a loop of its own:
    // no start can need 64 bits, so each goes into its group until one is
    // too far for 16 bits, from which the general path goes on.
    uint64_t tooFar = 0;
    const bool all = forEachLineStart(piece, [&](uint64_t start) {
      if (!addGroupedStart(offset + start)) {
        tooFar = start;
        return false;
      }
      ++added;
      return true;
    });
    if (all) return added;
    addLineStart(offset + tooFar, narrowLimit);
    ++added;
    piece.remove_prefix(tooFar);
    offset += tooFar;
  }
  forEachLineStart(piece, [&](uint64_t start) {
    addLineStart(offset + start, narrowLimit);
    ++added;
    return true;
  });
  return added;
}

void LineList::close(uint64_t textSize, uint64_t narrowLimit) {
  if (textSize > narrowLimit && form_ != Form::Wide) widen();
  addStart(textSize + 1);
}

LineList LineList::split(TextOwner owner, std::string_view text, uint64_t narrowLimit) {
  LineList list;
  // Sized once: growing the index step by step would hold two of them at
  // the last step. The last line ends where the text does, as if a newline
  // followed it.
  const size_t lines = countNewlines(text) + 1;
  if (text.size() > narrowLimit) {
    list.form_ = Form::Wide;
    fillStarts(list.wide_, lines, text);
  } else {
    list.near_.reserve(lines + 1);
    list.narrow_.reserve(lines >> kGroupBits);
    list.near_.push_back(0);
    auto add = [&list](uint64_t start) { return list.addGroupedStart(start); };
    const bool grouped = forEachLineStart(text, add) && add(text.size() + 1);
    if (!grouped) {
      list.near_ = GrowableArray<uint16_t>();
      list.narrow_ = GrowableArray<uint32_t>();
      list.form_ = Form::Narrow;
      fillStarts(list.narrow_, lines, text);
    }
  }
  list.base_ = text.data();
  list.owner_ = std::move(owner);
  return list;
}

void LineList::truncate(size_t n) {
  if (n >= size()) return;
  const size_t starts = n == 0 ? 0 : n + 1;
  switch (form_) {
    case Form::Grouped:
      near_.keepFirst(starts);
      narrow_.keepFirst(starts == 0 ? 0 : (starts - 1) >> kGroupBits);
      break;
    case Form::Narrow:
      narrow_.keepFirst(starts);
      break;
    case Form::Wide:
      wide_.keepFirst(starts);
      break;
  }
}

bool operator==(const LineList& a, const LineList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace cresk
