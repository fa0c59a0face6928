// The splitter on arbitrary output always yields one entry per command, and
// output that a shell could really print splits back into what was printed.
#include <algorithm>
#include <cstdlib>

#include "fuzz_input.h"
#include "parse.h"
#include "sentinel.h"

using namespace cresk;

static void check(bool ok) {
  if (!ok) std::abort();
}

static const std::string kPrefix = "__CRESK_0123456789abcdef_";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  int64_t count = in.byte() % 8;

  const size_t step = in.byte() % 64 + 1;

  // Garbage: still exactly `count` well-formed entries.
  std::string_view raw = in.rest();
  SentinelOutput any = parseSentinelOutput(nullptr, raw, count, kPrefix);
  // The same, read `step` bytes at a time after a start marker, as the
  // runner reads it.
  const std::string marked = "sh: hi\n" + kPrefix + "start__\n" + std::string(raw);
  OutputSplitter splitter(kPrefix, count, OutputSplitter::Begin::AtStartMarker);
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
  SentinelOutput split = parseSentinelOutput(nullptr, printed, count, kPrefix);
  for (int64_t i = 0; i < count; ++i) {
    check(split.ExitCodes[i] == statuses[i]);
    const std::string block = blocks[i] + "\n";
    check(split.Outputs[i] == splitSentinelBlock(nullptr, block));
  }
  return 0;
}
