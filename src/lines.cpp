#include "lines.h"

#include <cstring>

namespace cresk {

size_t countNewlines(std::string_view text) {
  // Eight bytes at a time: a byte of `v` is 0 exactly where the text has a
  // newline, each such byte leaves its high bit alone in `zero`, and the
  // multiplication sums those bits in the top byte.
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  constexpr uint64_t kNewlines = 0x0a0a0a0a0a0a0a0aULL;
  size_t count = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const uint64_t v = word ^ kNewlines;
    const uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
    count += static_cast<size_t>(((zero >> 7) * 0x0101010101010101ULL) >> 56);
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
  const char* const base = text.data();
  const char* const end = base + text.size();
  for (const char* at = base; at != end;) {
    const void* nl = std::memchr(at, '\n', static_cast<size_t>(end - at));
    if (nl == nullptr) break;
    at = static_cast<const char*>(nl) + 1;
    list.addStart(static_cast<uint64_t>(at - base));
  }
  // The last line ends where the text does, as if a newline followed it.
  list.addStart(text.size() + 1);
  list.base_ = base;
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
