#include "shell.h"

#include <cstdlib>
#include <string_view>

#include "posix/child.h"
#include "posix/clock.h"
#include "posix/environment.h"
#include "posix/fd.h"
#include "posix/poll.h"
#include "posix/program.h"

namespace cresk {
namespace {

constexpr std::string_view kProbeMark = "cresk-print-";
// A shell that has not run a few lines by then is not waited for: its
// script prints with printf, as it would have without the probe.
constexpr int64_t kProbeNs = 10'000'000'000;

// `text` in single quotes, as the shell reads it back byte for byte.
std::string singleQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// This process's environment with a PATH that finds nothing, so that only
// what the shell has built in can print.
std::vector<std::string> environmentWithoutPath() {
  std::vector<std::string> env;
  for (std::string_view entry : environmentEntries()) {
    if (!entry.starts_with("PATH=")) env.emplace_back(entry);
  }
  env.emplace_back("PATH=/nonexistent/cresk-probe");
  return env;
}

// What the shell printed on `output` until it ended or the probe's time
// ran out.
std::string readUntilEnd(Fd& output) {
  std::string printed;
  const int64_t deadline = saturatingAdd(monotonicNow(), kProbeNs);
  char buf[512];
  for (int64_t now = monotonicNow(); now < deadline; now = monotonicNow()) {
    PollSet set;
    const int at = set.addReadable(output.get());
    if (!set.wait(deadline - now).ok()) break;
    if (!set.ready(at)) continue;
    Result<size_t> got = readSome(output.get(), buf, sizeof buf);
    if (!got.ok() || *got == 0) break;
    printed.append(buf, *got);
  }
  return printed;
}

// Starts the shell on `script` through pipes and gives what it printed; a
// failure is that of a pipe or of the shell's start.
Result<std::string> probeThroughPipes(SpawnRequest request, std::string_view script) {
  // The input's end for writing goes before the output's pipe is made, so
  // that the probe needs as few descriptors at once as can be.
  Result<Pipe> input = makePipe();
  if (!input.ok()) return input.status();
  // A few lines: the pipe takes them whole, and the shell reads to their end.
  if (Status wrote = writeAll(input->Write.get(), script); !wrote.ok()) return wrote;
  input->Write.reset();
  Result<Pipe> output = makePipe();
  if (!output.ok()) return output.status();
  request.Env = environmentWithoutPath();
  request.Stdin = input->Read.get();
  // Its messages too, as a file's shell's: none of them prints a
  // candidate's line, which the script holds only with its escapes and
  // its format unexpanded.
  request.Stdout = output->Write.get();
  request.Stderr = output->Write.get();
  request.ChildOnly = {&input->Read, &output->Write};
  Result<Child> child = spawnChild(request);
  if (!child.ok()) return child.status();
  std::string printed = readUntilEnd(output->Read);
  child->finish(true);
  return printed;
}

// The shell started on `script`, and what it printed; a failure is the
// shell's start's. Where there are no descriptors to spare for the probe
// (a low limit), the shell is only started, on the null device, as a
// file's shell would need, and has printed nothing.
Result<std::string> probeOutput(const ShellProgram& shell, std::string_view script) {
  SpawnRequest request;
  request.Path = shell.Path;
  request.Argv = {shell.Name};
  request.Tracked = true;
  Result<std::string> printed = probeThroughPipes(request, script);
  if (printed.ok() || !printed.status().exhausted()) return printed;
  Result<Child> child = spawnChild(request);
  if (!child.ok()) return child.status();
  child->finish(true);
  return std::string();
}

}  // namespace

std::vector<std::string> printCandidates(const std::string& printfPath) {
  std::vector<std::string> candidates = {"\\command printf", "\\builtin printf"};
  if (!printfPath.empty()) candidates.push_back(singleQuoted(printfPath));
  return candidates;
}

std::string printProbe(const std::vector<std::string>& candidates) {
  std::string probe;
  for (size_t i = 0; i < candidates.size(); ++i) {
    probe += "(" + candidates[i] + " '\\n" + std::string(kProbeMark) + "%s\\n' " +
             std::to_string(i) + ")\n";
  }
  return probe;
}

std::string printWordFrom(const std::vector<std::string>& candidates, std::string_view output) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string mark = "\n" + std::string(kProbeMark) + std::to_string(i) + "\n";
    if (output.find(mark) != std::string_view::npos) return candidates[i];
  }
  return ShellProgram{}.Print;
}

bool shellFromEnvironment(ShellProgram* shell, std::string* err) {
  *shell = ShellProgram{};
  const char* value = std::getenv("CRESK_SHELL");
  if (value == nullptr || *value == '\0') return true;
  auto invalid = [&](const std::string& why) {
    *err = "invalid CRESK_SHELL \"" + std::string(value) + "\": " + why;
    return false;
  };
  // Without a PATH, what execvp would search.
  const char* searchPath = std::getenv("PATH");
  const std::string_view search = searchPath != nullptr ? searchPath : "/bin:/usr/bin";
  Result<std::string> found = findProgram(value, search);
  if (!found.ok()) return invalid(found.status().text());
  ShellProgram given{.Path = std::move(*found), .Name = value};
  // Started once now: a file that may be executed can still fail to start
  // (no interpreter, not a program for this machine), better one line now
  // than the same error for every file. It runs the probe, which finds how
  // it prints with nothing to look up: a command that changes PATH, or
  // defines a function or alias named printf, must not take the sentinels
  // with it.
  Result<std::string> printf = findProgram("printf", search);
  const std::vector<std::string> candidates = printCandidates(printf.ok() ? *printf : "");
  Result<std::string> printed = probeOutput(given, printProbe(candidates));
  if (!printed.ok()) return invalid(printed.status().text());
  given.Print = printWordFrom(candidates, *printed);
  *shell = std::move(given);
  return true;
}

}  // namespace cresk
