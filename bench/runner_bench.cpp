// Prints what running a file costs next to a bare /bin/sh fed the same
// script, and how fast the shell's output is split at the sentinels.
// Usage: runner_bench [commands [rounds]]   (defaults: 2000 commands, 7 rounds)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "posix/child.h"
#include "posix/clock.h"
#include "posix/fd.h"
#include "posix/scratch.h"
#include "posix/startup.h"
#include "runner.h"
#include "sentinel.h"

extern char** environ;

namespace cresk {
namespace {

double msSince(int64_t start) { return static_cast<double>(monotonicNow() - start) / 1e6; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

CreskFile trueFile(int n) {
  CreskFile f;
  f.Path = "bench.cresk";
  for (int i = 0; i < n; ++i) {
    Command c;
    c.Line = i + 1;
    c.Raw = "$ true";
    c.Cmd = "true";
    f.Commands.push_back(c);
  }
  return f;
}

// The baseline: /bin/sh started directly, fed the script on stdin while its
// output is read to the end; nothing else.
double bareShellMs(const std::string& script, size_t* outputSize) {
  int64_t start = monotonicNow();
  Result<Pipe> madeIn = makePipe();
  Result<Pipe> madeOut = makePipe();
  if (!madeIn.ok() || !madeOut.ok()) {
    std::fprintf(stderr, "%s\n", (madeIn.ok() ? madeOut : madeIn).status().text().c_str());
    std::exit(1);
  }
  Pipe& in = *madeIn;
  Pipe& out = *madeOut;
  SpawnRequest request;
  request.Path = "/bin/sh";
  request.Argv = {"/bin/sh"};
  for (char** e = environ; *e != nullptr; ++e) request.Env.push_back(*e);
  request.Stdin = in.Read.get();
  request.Stdout = out.Write.get();
  Result<Child> spawned = spawnChild(request);
  if (!spawned.ok()) {
    std::fprintf(stderr, "%s\n", spawned.status().text().c_str());
    std::exit(1);
  }
  Child& child = *spawned;
  in.Read.reset();
  out.Write.reset();
  setNonBlocking(in.Write.get(), true);
  std::string output;
  std::vector<char> buf(64 * 1024);
  size_t written = 0;
  for (;;) {
    struct pollfd fds[2] = {{out.Read.get(), POLLIN, 0}, {in.Write.get(), POLLOUT, 0}};
    poll(fds, in.Write.valid() ? 2 : 1, -1);
    if (in.Write.valid() && fds[1].revents != 0) {
      ssize_t w = write(in.Write.get(), script.data() + written, script.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 || written == script.size()) in.Write.reset();
    }
    if (fds[0].revents != 0) {
      ssize_t r = read(out.Read.get(), buf.data(), buf.size());
      if (r <= 0) break;
      output.append(buf.data(), static_cast<size_t>(r));
    }
  }
  child.waitForExit(INT64_MAX);
  child.reap();
  *outputSize = output.size();
  return msSince(start);
}

void compareWithBareShell(int commands, int rounds) {
  CreskFile file = trueFile(commands);
  TestOptions options;
  RunSettings settings{.Options = options, .Timeout = 60'000'000'000};
  RunOptions opts{.Run = settings};
  std::string script = buildScript(file.Commands, newSentinelPrefix());
  std::vector<double> runner, bare;
  size_t outputSize = 0;
  for (int round = 0; round < rounds; ++round) {
    // Alternate, so neither side gets a warmer machine.
    bare.push_back(bareShellMs(script, &outputSize));
    int64_t start = monotonicNow();
    // Made inside the timing, as a run makes one per file; removed outside it.
    ScratchDir dir;
    if (const Status made = dir.make(); !made.ok()) {
      std::fprintf(stderr, "%s\n", made.text().c_str());
      std::exit(1);
    }
    FileResult r = runFile(file, dir.path(), opts);
    runner.push_back(msSince(start));
    dir.dispose();
    if (!r.Error.empty() || r.Results.size() != file.Commands.size()) {
      std::fprintf(stderr, "runFile failed: %s\n", r.Error.c_str());
      std::exit(1);
    }
  }
  double runnerMs = median(runner), bareMs = median(bare);
  std::printf("%d `true` commands (script %zu bytes, output %zu bytes), median of %d:\n",
              commands, script.size(), outputSize, rounds);
  std::printf("  bare /bin/sh  %9.2f ms\n", bareMs);
  std::printf("  runFile       %9.2f ms\n", runnerMs);
  std::printf("  ratio         %9.3f (goal <= 1.2)\n", runnerMs / bareMs);
}

void splitThroughput(const char* what, const std::string& raw, int64_t commands,
                     const std::string& prefix, int rounds) {
  std::vector<double> times;
  size_t lines = 0;
  // The shell's whole output, as the runner reads it: the start marker first.
  const std::string output = prefix + "start__\n" + raw;
  for (int round = 0; round < rounds; ++round) {
    int64_t start = monotonicNow();
    OutputSplitter splitter(prefix, commands);
    splitter.take(output, [](int64_t) {});
    SentinelOutput out = splitter.finish(nullptr, output);
    times.push_back(msSince(start));
    lines = 0;
    for (const auto& block : out.Outputs) lines += block.size();
  }
  double ms = median(times);
  double mb = static_cast<double>(raw.size()) / 1e6;
  std::printf("  %-34s %7.1f MB %9.2f ms %8.0f MB/s  (%zu lines)\n", what, mb, ms, mb / (ms / 1e3),
              lines);
}

void benchmarkSplit() {
  const std::string prefix = newSentinelPrefix();
  constexpr int kCommands = 10'000;
  constexpr size_t kTarget = 100'000'000;
  std::printf("OutputSplitter, %d commands, median of 5:\n", kCommands);

  // Ordinary output: lines of 80 bytes, each command's block about 10 KB.
  std::string raw;
  raw.reserve(kTarget + kCommands * 64);
  std::string line(79, 'x');
  line += '\n';
  size_t perCommand = kTarget / kCommands;
  for (int i = 0; i < kCommands; ++i) {
    for (size_t n = 0; n + line.size() <= perCommand; n += line.size()) raw += line;
    raw += "\n" + prefix + "0_" + std::to_string(i) + "__\n";
  }
  splitThroughput("80-byte lines", raw, kCommands, prefix, 5);

  // Hostile output: the prefix over and over without the rest of a sentinel,
  // so the search keeps finding candidates that do not complete.
  raw.clear();
  std::string decoy = prefix + "1_2_x\n";
  for (int i = 0; i < kCommands; ++i) {
    for (size_t n = 0; n + decoy.size() <= perCommand; n += decoy.size()) raw += decoy;
    raw += "\n" + prefix + "0_" + std::to_string(i) + "__\n";
  }
  splitThroughput("lines of prefix decoys", raw, kCommands, prefix, 5);

  // Short lines, as seq prints them: numbers of up to 7 digits.
  raw.clear();
  for (int i = 0, number = 0; i < kCommands; ++i) {
    for (size_t n = 0; n + 8 <= perCommand; n += 8) raw += std::to_string(1000000 + number++) + "\n";
    raw += "\n" + prefix + "0_" + std::to_string(i) + "__\n";
  }
  splitThroughput("8-byte lines", raw, kCommands, prefix, 5);

  // Long lines: one 10 KB line per command.
  raw.clear();
  std::string longLine(perCommand - 1, 'y');
  for (int i = 0; i < kCommands; ++i) {
    raw += longLine;
    raw += "\n\n" + prefix + "0_" + std::to_string(i) + "__\n";
  }
  splitThroughput("10 KB lines", raw, kCommands, prefix, 5);
}

}  // namespace
}  // namespace cresk

int main(int argc, char** argv) {
  cresk::prepareProcess();
  int commands = argc > 1 ? std::atoi(argv[1]) : 2000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (commands <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: runner_bench [commands [rounds]]\n");
    return 2;
  }
  cresk::compareWithBareShell(commands, rounds);
  cresk::benchmarkSplit();
  return 0;
}
