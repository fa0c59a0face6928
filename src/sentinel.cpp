#include "sentinel.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decimal.h"
#include "parse.h"
#include "posix/random.h"

namespace cresk {
namespace {

// The first line shows that the shell got going: it prints the start marker
// from a group that reads /dev/null, as each command's group does, so a
// shell that cannot give its commands that input fails here, before any of
// them has run. One line, so the commands keep the line numbers the shell
// names in its messages. (The shell's standard error is its output from
// the start, so a message about this line is read too.)
constexpr std::string_view kStartOpen = "{ printf '";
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
constexpr std::string_view kPrintfHead = "printf '\\n";
constexpr std::string_view kPrintfFormat = "%s_";
constexpr std::string_view kPrintfTail = "__\\n' \"$?\"\n";

// The kernel's random source is taken as infallible; a tester without one
// cannot keep sentinels apart from command output, so it stops.
void secureRandom(unsigned char* buf, size_t n) {
  if (secureRandomBytes(buf, n)) return;
  std::fputs("cresk: no secure random source\n", stderr);
  std::abort();
}

// Reads one or more ASCII digits at `*pos`; a value above the int64 range
// is held at INT64_MAX.
bool readNumber(std::string_view text, size_t* pos, int64_t* value) {
  const Digits d = readDigits(text.substr(*pos), INT64_MAX);
  if (d.Length == 0) return false;
  *pos += d.Length;
  *value = static_cast<int64_t>(d.Value);
  return true;
}

struct Sentinel {
  size_t Begin = 0;  // offset of the prefix
  size_t End = 0;    // offset just past the closing "__"
  int64_t ExitCode = 0;
  int64_t Index = 0;
};

// Leftmost prefix, digits, "_", digits, "__" in `text`. An occurrence of the
// prefix that is not followed by the rest is skipped by one byte only, since
// the next sentinel may begin inside it.
bool findSentinel(std::string_view text, std::string_view prefix, Sentinel* found) {
  size_t from = 0;
  while (text.size() - from >= prefix.size()) {
    const void* hit = memmem(text.data() + from, text.size() - from, prefix.data(), prefix.size());
    if (hit == nullptr) return false;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    size_t pos = at + prefix.size();
    Sentinel s;
    if (readNumber(text, &pos, &s.ExitCode) && pos < text.size() && text[pos] == '_' &&
        (++pos, readNumber(text, &pos, &s.Index)) && text.substr(pos, 2) == "__") {
      s.Begin = at;
      s.End = pos + 2;
      *found = s;
      return true;
    }
    from = at + 1;
  }
  return false;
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

size_t commandsOutputStart(std::string_view raw, std::string_view sentinelPrefix) {
  const size_t at = raw.find(sentinelPrefix);
  if (at == std::string_view::npos) return std::string_view::npos;
  std::string_view rest = raw.substr(at + sentinelPrefix.size());
  if (!rest.starts_with(kStartWord) || rest.substr(kStartWord.size(), 1) != "\n") {
    return std::string_view::npos;
  }
  return at + startMarkerSize(sentinelPrefix);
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
                        std::vector<size_t>* commandEnds) {
  constexpr size_t kMaxDigits = 20;
  size_t size = kStartOpen.size() + sentinelPrefix.size() + kStartWord.size() + kStartClose.size();
  for (const Command& c : commands) {
    size += kGroupOpen.size() + c.Cmd.size() + 1 + kGroupClose.size() + kPrintfHead.size() +
            sentinelPrefix.size() + kPrintfFormat.size() + kMaxDigits + kPrintfTail.size();
  }
  std::string script;
  script.reserve(size);
  script += kStartOpen;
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

bool SentinelWatch::next(std::string_view output, int64_t* index) {
  Sentinel s;
  if (from_ <= output.size() && findSentinel(output.substr(from_), prefix_, &s)) {
    *index = s.Index;
    from_ += s.End;
    return true;
  }
  // A sentinel may still be arriving in the last bytes: its prefix, two
  // numbers of at most 20 digits and three more bytes.
  const size_t tail = prefix_.size() + 43;
  if (output.size() > tail) from_ = std::max(from_, output.size() - tail);
  return false;
}

SentinelOutput parseSentinelOutput(const TextOwner& owner, std::string_view raw,
                                   int64_t commandCount, std::string_view sentinelPrefix) {
  SentinelOutput out;
  if (commandCount <= 0) return out;
  if (commandCount <= 1'000'000) {
    out.Outputs.reserve(static_cast<size_t>(commandCount));
    out.ExitCodes.reserve(static_cast<size_t>(commandCount));
  }
  std::string_view remaining = raw;
  for (int64_t i = 0; i < commandCount; ++i) {
    Sentinel s;
    if (!findSentinel(remaining, sentinelPrefix, &s)) {
      out.Outputs.push_back(splitSentinelBlock(owner, remaining));
      out.ExitCodes.push_back(1);
      remaining = {};
      continue;
    }
    out.Outputs.push_back(splitSentinelBlock(owner, remaining.substr(0, s.Begin)));
    if (s.Index > i) {
      // This sentinel belongs to a later command; leave it to be found again.
      out.ExitCodes.push_back(1);
      remaining.remove_prefix(s.Begin);
      continue;
    }
    out.ExitCodes.push_back(s.ExitCode);
    remaining.remove_prefix(s.End);
    if (!remaining.empty() && remaining.front() == '\n') remaining.remove_prefix(1);
  }
  return out;
}

LineList splitSentinelBlock(const TextOwner& owner, std::string_view s) {
  // One empty first piece goes: a command that printed nothing leaves just
  // the newline printed ahead of its sentinel.
  if (s.starts_with('\n')) s.remove_prefix(1);
  LineList lines = LineList::split(owner, s);
  trimTrailingEmpty(&lines);
  return lines;
}

}  // namespace cresk
