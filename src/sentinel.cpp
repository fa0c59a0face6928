#include "sentinel.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parse.h"
#include "posix/random.h"

namespace cresk {
namespace {

// The first line shows that the shell got going: it prints the start marker
// from a group that reads /dev/null, as each command's group does, so a
// shell that cannot give its commands that input fails here, before any of
// them has run. One line, so the commands keep the line numbers the shell
// names in its messages. (The shell's standard error is its output from
// the start, so a message about this line is read too.) Both this line and
// each sentinel print with the shell's print word (printf, or a form that
// needs no lookup; see ShellProgram).
constexpr std::string_view kStartOpen = "{ ";
constexpr std::string_view kStartFormat = " '";
constexpr std::string_view kStartClose = "\\n'; } </dev/null\n";
constexpr std::string_view kStartWord = "start__";
// Each command runs in a brace group whose standard input is the null
// device: the shell reads its script from its own standard input, which a
// command that reads (cat, read, ssh) would otherwise eat. The group opens
// on the command's line and closes on the printf line, so every command
// keeps the line number the shell reports it on; the group runs in the
// shell itself, and the shell keeps its script on a close-on-exec copy
// while the group runs.
constexpr std::string_view kGroupOpen = "{ ";
constexpr std::string_view kGroupClose = "} </dev/null; ";
constexpr std::string_view kPrintfHead = " '\\n";
constexpr std::string_view kPrintfFormat = "%s_";
constexpr std::string_view kPrintfTail = "__\\n' \"$?\"\n";

// The kernel's random source is taken as infallible; a tester without one
// cannot keep sentinels apart from command output, so it stops.
void secureRandom(unsigned char* buf, size_t n) {
  if (secureRandomBytes(buf, n).ok()) return;
  std::fputs("cresk: no secure random source\n", stderr);
  std::abort();
}

// The first whole `prefix` in `text` at or after `from`. Its first byte is
// looked for, then the rest compared: cheaper than a general search for the
// short texts between sentinels, and never more than the prefix's length of
// work per byte.
size_t findPrefix(std::string_view text, size_t from, std::string_view prefix) {
  const char* const end = text.data() + text.size();
  for (const char* p = text.data() + from; end - p >= static_cast<std::ptrdiff_t>(prefix.size());) {
    p = static_cast<const char*>(std::memchr(p, prefix[0], static_cast<size_t>(end - p)));
    if (p == nullptr || end - p < static_cast<std::ptrdiff_t>(prefix.size())) break;
    if (std::memcmp(p, prefix.data(), prefix.size()) == 0) return static_cast<size_t>(p - text.data());
    ++p;
  }
  return std::string_view::npos;
}

enum class Reading { Sentinel, NoSentinel, CutOff };

// Reads on where `p` stopped: Sentinel once the closing "__" is read (it
// ends at p->Pos), NoSentinel at a byte that cannot follow, CutOff at the
// end of `text`, which may still go on. A number above the int64 range is
// held at INT64_MAX.
Reading readOn(std::string_view text, OutputSplitter::Partial* p) {
  constexpr uint64_t kMost = INT64_MAX;
  for (; p->Pos < text.size(); ++p->Pos) {
    const char c = text[p->Pos];
    if (p->Field < 2 && c >= '0' && c <= '9') {
      uint64_t& v = p->Value[p->Field];
      const uint64_t d = static_cast<uint64_t>(c - '0');
      v = v > (kMost - d) / 10 ? kMost : v * 10 + d;
      ++p->Digits;
      continue;
    }
    // After each number an underscore, and a second one after the last.
    if (c != '_' || (p->Field < 2 && p->Digits == 0)) return Reading::NoSentinel;
    p->Digits = 0;
    if (++p->Field == 3) {
      ++p->Pos;
      return Reading::Sentinel;
    }
  }
  return Reading::CutOff;
}

}  // namespace

std::string newSentinelPrefix() {
  unsigned char bytes[8];
  secureRandom(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string prefix = "__CRESK_";
  for (unsigned char b : bytes) {
    prefix += kHex[b >> 4];
    prefix += kHex[b & 0x0F];
  }
  prefix += '_';
  return prefix;
}

size_t startMarkerSize(std::string_view sentinelPrefix) {
  return sentinelPrefix.size() + kStartWord.size() + 1;
}

std::string notStartedError(std::string_view raw, std::string_view sentinelPrefix,
                            std::string_view ended) {
  constexpr size_t kMostShown = 512;
  const size_t sentinelAt = raw.find(sentinelPrefix);
  std::string_view printed = raw.substr(0, sentinelAt);
  while (printed.ends_with('\n')) printed.remove_suffix(1);
  std::string error;
  if (sentinelAt != std::string_view::npos) {
    error = "shell could not give the commands their input";
  } else {
    error = "shell ended before the first command";
    if (!ended.empty()) {
      error += " (";
      error += ended;
      error += ')';
    }
  }
  if (printed.empty()) return error;
  error += ": ";
  for (char c : printed.substr(0, kMostShown)) {
    if (c == '\n') {
      error += "; ";
    } else {
      error += c;
    }
  }
  if (printed.size() > kMostShown) error += "...";
  return error;
}

std::string buildScript(const std::vector<Command>& commands, std::string_view sentinelPrefix,
                        std::vector<size_t>* commandEnds, std::string_view print) {
  constexpr size_t kMaxDigits = 20;
  size_t size = kStartOpen.size() + print.size() + kStartFormat.size() + sentinelPrefix.size() +
                kStartWord.size() + kStartClose.size();
  for (const Command& c : commands) {
    size += kGroupOpen.size() + c.Cmd.size() + 1 + kGroupClose.size() + print.size() +
            kPrintfHead.size() + sentinelPrefix.size() + kPrintfFormat.size() + kMaxDigits +
            kPrintfTail.size();
  }
  std::string script;
  script.reserve(size);
  script += kStartOpen;
  script += print;
  script += kStartFormat;
  script += sentinelPrefix;
  script += kStartWord;
  script += kStartClose;
  char digits[kMaxDigits];
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string& cmd = commands[i].Cmd;
    // An empty group is a syntax error; a blank command runs nothing, so it
    // needs none.
    const bool blank = cmd.find_first_not_of(" \t") == std::string::npos;
    if (!blank) script += kGroupOpen;
    script += cmd;
    script += '\n';
    if (!blank) script += kGroupClose;
    script += print;
    script += kPrintfHead;
    script += sentinelPrefix;
    script += kPrintfFormat;
    char* end = std::to_chars(digits, digits + sizeof digits, i).ptr;
    script.append(digits, end);
    script += kPrintfTail;
    if (commandEnds != nullptr) commandEnds->push_back(script.size());
  }
  return script;
}

OutputSplitter::OutputSplitter(std::string_view sentinelPrefix, int64_t commandCount,
                               uint64_t narrowLimit)
    : prefix_(sentinelPrefix),
      count_(commandCount > 0 ? static_cast<size_t>(commandCount) : 0),
      narrowLimit_(narrowLimit) {
  if (count_ <= 1'000'000) {
    out_.Outputs.reserve(count_);
    out_.ExitCodes.reserve(count_);
    out_.Ended.reserve(count_);
    begins_.reserve(count_);
  }
}

void OutputSplitter::lookForMarker(std::string_view output) {
  const size_t at = output.find(prefix_, markerFrom_);
  if (at == std::string_view::npos) {
    markerFrom_ = std::max(markerFrom_, output.size() - std::min(output.size(), prefix_.size() - 1));
    return;
  }
  markerFrom_ = at;
  const std::string_view marker = output.substr(at + prefix_.size(), kStartWord.size() + 1);
  const std::string want = std::string(kStartWord) + '\n';
  if (!std::string_view(want).starts_with(marker)) {
    marker_ = Marker::Missing;
  } else if (marker.size() == want.size()) {
    marker_ = Marker::Found;
    commandsStart_ = at + startMarkerSize(prefix_);
    searchFrom_ = commandsStart_;
    beginBlock(commandsStart_, 1);
  }
}

void OutputSplitter::beginBlock(size_t at, int skips) {
  blockBegin_ = at;
  indexed_ = at;
  skips_ = skips;
  block_ = LineList::growing();
}

void OutputSplitter::settleBlockStart(std::string_view output) {
  while (skips_ > 0 && blockBegin_ < output.size()) {
    if (output[blockBegin_] != '\n') {
      skips_ = 0;
      break;
    }
    ++blockBegin_;
    --skips_;
    ++newlines_;
    indexed_ = blockBegin_;
  }
}

void OutputSplitter::indexUpTo(std::string_view output, size_t end) {
  settleBlockStart(output);
  // A newline still to be dropped is not the block's yet.
  if (skips_ > 0 || end <= indexed_) return;
  newlines_ += block_.addLinesIn(output.substr(indexed_, end - indexed_), indexed_ - blockBegin_,
                                 narrowLimit_);
  indexed_ = end;
}

void OutputSplitter::keep(LineList lines, size_t begin, int64_t exitCode, bool ended) {
  out_.Outputs.push_back(std::move(lines));
  out_.ExitCodes.push_back(ended ? exitCode : 1);
  out_.Ended.push_back(ended);
  begins_.push_back(begin);
}

void OutputSplitter::endBlock(size_t end, int64_t exitCode, int64_t index) {
  const size_t begin = blockBegin_;
  block_.close(end - begin, narrowLimit_);
  const size_t command = out_.Outputs.size();
  if (index <= static_cast<int64_t>(command)) {
    keep(std::move(block_), begin, exitCode);
    return;
  }
  // The sentinel of a later command: this one's is missing, and so are
  // those of the commands in between, which printed nothing.
  keep(std::move(block_), begin, 1, false);
  while (out_.Outputs.size() < count_ && static_cast<int64_t>(out_.Outputs.size()) < index) {
    keep(LineList(), end, 1, false);
  }
  if (out_.Outputs.size() < count_) keep(LineList(), end, exitCode);
}

bool OutputSplitter::findNext(std::string_view output) {
  for (;;) {
    if (!partial_.Open) {
      if (output.size() - std::min(output.size(), searchFrom_) < prefix_.size()) return false;
      const size_t at = findPrefix(output, searchFrom_, prefix_);
      if (at == std::string_view::npos) {
        // The prefix may be cut off at the end.
        searchFrom_ = output.size() - (prefix_.size() - 1);
        return false;
      }
      partial_ = Partial{.Open = true, .At = at, .Pos = at + prefix_.size()};
    }
    switch (readOn(output, &partial_)) {
      case Reading::Sentinel: partial_.Open = false; return true;
      case Reading::CutOff: return false;
      case Reading::NoSentinel:
        // The next sentinel may begin inside this false one.
        partial_.Open = false;
        searchFrom_ = partial_.At + 1;
        break;
    }
  }
}

bool OutputSplitter::advance(std::string_view output, int64_t* index) {
  if (marker_ == Marker::Looking) lookForMarker(output);
  if (marker_ != Marker::Found) return false;
  if (out_.Outputs.size() >= count_) {
    // What comes after the last command's sentinel belongs to none, but
    // is held all the same.
    newlines_ += countNewlines(output.substr(std::min(indexed_, output.size())));
    indexed_ = output.size();
    return false;
  }
  if (!findNext(output)) {
    // No sentinel holds a newline, so those of a sentinel still arriving
    // cannot be indexed as the block's by mistake.
    indexUpTo(output, output.size());
    return false;
  }
  const Partial& s = partial_;
  indexUpTo(output, s.At);
  const int64_t exitCode = static_cast<int64_t>(s.Value[0]);
  *index = static_cast<int64_t>(s.Value[1]);
  endBlock(s.At, exitCode, *index);
  // Past the sentinel's own newline, and past one more, printed before the
  // next sentinel or the next command's output.
  searchFrom_ = s.Pos;
  if (out_.Outputs.size() < count_) {
    beginBlock(s.Pos, 2);
  } else {
    indexed_ = s.Pos;
  }
  return true;
}

SentinelOutput OutputSplitter::finish(const TextOwner& owner, std::string_view output) {
  take(output, [](int64_t) {});
  if (marker_ == Marker::Found && out_.Outputs.size() < count_) {
    // No sentinel came for this command: its block runs to the end, and
    // the commands after it did not run.
    settleBlockStart(output);
    block_.close(output.size() - blockBegin_, narrowLimit_);
    keep(std::move(block_), blockBegin_, 1, false);
    while (out_.Outputs.size() < count_) keep(LineList(), output.size(), 1, false);
  }
  for (size_t k = 0; k < out_.Outputs.size(); ++k) {
    out_.Outputs[k].attach(owner, output.data() + begins_[k]);
    trimTrailingEmpty(&out_.Outputs[k]);
  }
  return std::move(out_);
}

}  // namespace cresk
