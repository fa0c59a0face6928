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

// Adds the start of every line after the first, eight bytes at a time:
// cheaper than a search call per line when lines are short, as long
// outputs of many lines mostly are.
template <class Offset>
void addLineStarts(std::vector<Offset>& at, std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    for (uint64_t mask = newlineMask(text.data() + i); mask != 0; mask &= mask - 1) {
      at.push_back(static_cast<Offset>(i + static_cast<size_t>(std::countr_zero(mask)) / 8 + 1));
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '\n') at.push_back(static_cast<Offset>(i + 1));
  }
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

void LineList::startIndex(size_t lines, uint64_t bytes, uint64_t narrowLimit) {
  wide_ = bytes > narrowLimit;
  if (wide_) {
    wideAt_.reserve(lines + 1);
  } else {
    narrowAt_.reserve(lines + 1);
  }
  addStart(0);
}

LineList LineList::split(TextOwner owner, std::string_view text, uint64_t narrowLimit) {
  LineList list;
  // Sized once: growing the index step by step would hold two of them at
  // the last step.
  list.startIndex(countNewlines(text) + 1, text.size(), narrowLimit);
  if (list.wide_) {
    addLineStarts(list.wideAt_, text);
  } else {
    addLineStarts(list.narrowAt_, text);
  }
  // The last line ends where the text does, as if a newline followed it.
  list.addStart(text.size() + 1);
  list.base_ = text.data();
  list.owner_ = std::move(owner);
  return list;
}

namespace {

template <class Offset>
void keepLines(std::vector<Offset>& at, size_t n) {
  if (at.size() <= n + 1) return;
  at.resize(n == 0 ? 0 : n + 1);
  if (at.size() < at.capacity() / 2) at.shrink_to_fit();
}

}  // namespace

void LineList::truncate(size_t n) {
  if (wide_) {
    keepLines(wideAt_, n);
  } else {
    keepLines(narrowAt_, n);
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
