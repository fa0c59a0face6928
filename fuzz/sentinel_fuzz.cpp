// The splitter on arbitrary output always yields one entry per command, and
// output that a shell could really print splits back into what was printed.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "fuzz_input.h"
#include "parse.h"
#include "sentinel.h"

using namespace cresk;

static void check(bool ok) {
  if (!ok) std::abort();
}

static const std::string kPrefix = "__CRESK_0123456789abcdef_";

// The runner's split of `raw`, the commands' output, coming whole after the
// start marker.
static SentinelOutput splitWhole(std::string_view raw, int64_t count) {
  auto output = std::make_shared<const std::string>(kPrefix + "start__\n" + std::string(raw));
  OutputSplitter splitter(kPrefix, count);
  splitter.take(*output, [](int64_t) {});
  return splitter.finish(output, *output);
}

// What one command's block should come back as: its lines without one
// leading empty piece (the newline printed ahead of the sentinel) and
// without the empty lines at its end.
static LineList blockLines(std::string_view s) {
  if (s.starts_with('\n')) s.remove_prefix(1);
  LineList lines = LineList::split(nullptr, s);
  trimTrailingEmpty(&lines);
  return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  int64_t count = in.byte() % 8;

  const size_t step = in.byte() % 64 + 1;

  // Garbage: still exactly `count` well-formed entries.
  std::string_view raw = in.rest();
  SentinelOutput any = splitWhole(raw, count);
  // The same, read `step` bytes at a time after a start marker, as the
  // runner reads it.
  const std::string marked = "sh: hi\n" + kPrefix + "start__\n" + std::string(raw);
  OutputSplitter splitter(kPrefix, count);
  for (size_t size = 0;; size = std::min(size + step, marked.size())) {
    splitter.take(std::string_view(marked).substr(0, size), [](int64_t) {});
    if (size == marked.size()) break;
  }
  SentinelOutput stepped = splitter.finish(nullptr, marked);
  check(stepped.ExitCodes == any.ExitCodes);
  check(stepped.Outputs == any.Outputs);
  check(static_cast<int64_t>(any.Outputs.size()) == count);
  check(static_cast<int64_t>(any.ExitCodes.size()) == count);
  for (const auto& lines : any.Outputs) {
    check(lines.empty() || !lines.back().empty());
    for (std::string_view l : lines) check(l.find('\n') == std::string::npos);
  }

  // What a shell prints: each command's output, a newline, its sentinel and
  // a newline. Output that does not hold the prefix comes back as its lines.
  std::string printed;
  std::vector<std::string> blocks;
  std::vector<int64_t> statuses;
  for (int64_t i = 0; i < count; ++i) {
    std::string block = in.line();
    for (char& ch : block) {
      if (ch == '|') ch = '\n';
    }
    if (block.find("__CRESK_") != std::string::npos) return 0;
    int64_t status = in.byte();
    blocks.push_back(block);
    statuses.push_back(status);
    printed += block + "\n" + kPrefix + std::to_string(status) + "_" + std::to_string(i) + "__\n";
  }
  SentinelOutput split = splitWhole(printed, count);
  for (int64_t i = 0; i < count; ++i) {
    check(split.ExitCodes[i] == statuses[i]);
    const std::string block = blocks[i] + "\n";
    check(split.Outputs[i] == blockLines(block));
  }
  return 0;
}
