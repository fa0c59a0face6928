#include "runner.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "posix/child.h"
#include "posix/cleanup.h"
#include "posix/clock.h"
#include "posix/error.h"
#include "posix/fd.h"
#include "posix/scratch.h"
#include "posix/startup.h"
#include "sentinel.h"

extern char** environ;

namespace cresk {
namespace {

constexpr std::string_view kTimeoutText = "Timeout reading output";
constexpr std::string_view kOutOfMemoryText = "out of memory";
constexpr size_t kReadChunk = 64 * 1024;
// How long the output is left to gather in the pipe after a read of less
// than kTrickleBytes. Waking for every few bytes a command prints (a line,
// a sentinel) slows the shell itself: each wake-up pulls the shell and its
// children from one CPU to another. A bulk writer (4 KiB stdio blocks and
// up) is read without rest, so the pipe never holds it back.
constexpr int64_t kGatherNs = 1'000'000;
constexpr size_t kTrickleBytes = 1024;
// A killed shell dies at once; this only bounds the wait for one that cannot.
constexpr int64_t kKillGraceNs = 500'000'000;

// The name as it can be shown: a NUL byte written as \0.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// execve takes "NAME=value" as a C string, so a NUL byte would cut the entry
// short and a "=" in the name would move the split.
bool checkVariable(const std::string& name, const std::string& value, std::string* err) {
  std::string problem;
  if (name.empty()) {
    *err = "environment variable with an empty name";
    return false;
  }
  if (name.find('\0') != std::string::npos) {
    problem = "name holds a NUL byte";
  } else if (name.find('=') != std::string::npos) {
    problem = "name holds \"=\"";
  } else if (value.find('\0') != std::string::npos) {
    problem = "value holds a NUL byte";
  } else {
    return true;
  }
  *err = "environment variable " + printable(name) + ": " + problem;
  return false;
}

// The shell's whole environment: the tester's own (unless CleanEnv), HOME
// and CRESK_DIR, the file's variables, then the extra PATH directories.
bool buildEnvironment(const RunOptions& opts, const std::string& tmpDir,
                      std::vector<std::string>* envSlice, std::string* err) {
  std::map<std::string, std::string> env;
  if (!opts.Run.Options.CleanEnv) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      size_t eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
  }
  env["HOME"] = tmpDir;
  env["CRESK_DIR"] = tmpDir;
  for (const auto& [name, value] : opts.EnvVars) {
    if (!checkVariable(name, value, err)) return false;
    env[name] = value;
  }
  if (!opts.Run.Options.Path.empty()) {
    std::string path;
    for (size_t i = 0; i < opts.Run.Options.Path.size(); ++i) {
      const std::string& dir = opts.Run.Options.Path[i];
      if (dir.find('\0') != std::string::npos) {
        *err = "path directory " + printable(dir) + ": holds a NUL byte";
        return false;
      }
      if (i > 0) path += ':';
      path += dir;
    }
    auto existing = env.find("PATH");
    if (existing != env.end() && !existing->second.empty()) {
      path += ':';
      path += existing->second;
    }
    env["PATH"] = std::move(path);
  }
  envSlice->clear();
  envSlice->reserve(env.size());
  for (const auto& [name, value] : env) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry += name;
    entry += '=';
    entry += value;
    envSlice->push_back(std::move(entry));
  }
  return true;
}

// The shell's output as it arrives. Grown with realloc, which moves a large
// block by remapping its pages rather than copying them, so a long output is
// neither copied at every doubling nor held twice while it grows.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { std::free(data_); }

  /// Makes room for at least `n` more bytes; false when memory runs out.
  bool makeRoom(size_t n) {
    if (capacity_ - size_ >= n) return true;
    size_t wanted = capacity_ > n ? 2 * capacity_ : capacity_ + n;
    if (wanted < size_) return false;  // overflow
    void* grown = std::realloc(data_, wanted);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    return true;
  }
  /// Where the next bytes go, and how many fit there.
  char* tail() { return data_ + size_; }
  size_t room() const { return capacity_ - size_; }
  /// Counts `n` bytes written at tail().
  void grow(size_t n) { size_ += n; }
  /// Everything collected so far.
  std::string_view view() const { return {data_, size_}; }
  /// Gives the memory back at once.
  void release() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

enum class Outcome { Complete, ReadFailed, TimedOut, TooLong };

// What came of feeding the script and collecting the output.
struct Exchange {
  Outcome Result = Outcome::Complete;
  std::string Error;       // with ReadFailed
  bool OutputDone = false;  // the output reached its end (also when TimedOut)
};

// Writes the script and reads the output in one loop under one deadline, so
// a command that never reads its input cannot stall the write. Complete once
// the output has ended and the shell has exited.
Exchange exchange(Child& shell, Fd& input, Fd& output, std::string_view script, int64_t deadline,
                  size_t maxOutput, OutputBuffer* collected) {
  Exchange ex;
  setNonBlocking(input.get(), true);
  setNonBlocking(output.get(), true);
  size_t written = 0;
  bool ended = false;
  int64_t readAfter = 0;  // after a small read, the output rests until then
  for (;;) {
    if (ex.OutputDone && !ended && shell.exitFd() < 0) ended = shell.hasExited();
    if (ex.OutputDone && ended) return ex;
    const int64_t now = monotonicNow();
    if (now >= deadline) {
      ex.Result = Outcome::TimedOut;
      return ex;
    }
    // Once the shell has ended, what is left is read at once.
    const bool resting = !ex.OutputDone && !ended && now < readAfter;

    struct pollfd fds[3];
    int n = 0;
    int inputAt = -1, outputAt = -1, exitAt = -1;
    if (input.valid()) {
      inputAt = n;
      fds[n++] = {input.get(), POLLOUT, 0};
    }
    if (!ex.OutputDone && !resting) {
      outputAt = n;
      fds[n++] = {output.get(), POLLIN, 0};
    }
    if (!ended && shell.exitFd() >= 0) {
      exitAt = n;
      fds[n++] = {shell.exitFd(), POLLIN, 0};
    }
    int64_t wakeAt = resting ? std::min(deadline, readAfter) : deadline;
    // Without a pidfd the shell's end can only be noticed by asking.
    if (ex.OutputDone && shell.exitFd() < 0) wakeAt = std::min(wakeAt, now + 2'000'000);
    const int64_t wait = std::max<int64_t>(wakeAt - now, 0);
    const struct timespec timeout = {static_cast<time_t>(wait / 1'000'000'000),
                                     static_cast<long>(wait % 1'000'000'000)};
    if (ppoll(fds, static_cast<nfds_t>(n), &timeout, nullptr) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ex.Result = Outcome::ReadFailed;
      ex.Error = platformError("poll", "", errno);
      return ex;
    }

    if (inputAt >= 0 && fds[inputAt].revents != 0) {
      ssize_t w = write(input.get(), script.data() + written, script.size() - written);
      if (w > 0) {
        written += static_cast<size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        // EPIPE: the shell ended before reading its whole script; that
        // shows in the results, not as a failure.
        input.reset();
      }
      if (written == script.size()) input.reset();
    }
    if (outputAt >= 0 && fds[outputAt].revents != 0) {
      if (!collected->makeRoom(kReadChunk)) {
        ex.Result = Outcome::ReadFailed;
        ex.Error = kOutOfMemoryText;
        return ex;
      }
      // Read straight into the buffer, as much as it has room for, and one
      // byte past the cap at most, which is how going past it shows.
      const size_t used = collected->view().size();
      const size_t allowed = maxOutput - std::min(maxOutput, used) + 1;
      ssize_t r = read(output.get(), collected->tail(), std::min(collected->room(), allowed));
      if (r > 0) {
        collected->grow(static_cast<size_t>(r));
        if (collected->view().size() > maxOutput) {
          ex.Result = Outcome::TooLong;
          return ex;
        }
        if (static_cast<size_t>(r) < kTrickleBytes) readAfter = monotonicNow() + kGatherNs;
      } else if (r == 0) {
        ex.OutputDone = true;
        output.reset();
      } else if (errno != EAGAIN && errno != EINTR) {
        ex.Result = Outcome::ReadFailed;
        ex.Error = platformError("read", "", errno);
        return ex;
      }
    }
    if (exitAt >= 0 && fds[exitAt].revents != 0) ended = true;
  }
}

// Kills the shell's group when asked, waits for the shell (for a killed one
// at most a grace period), drops it from the cleanup registry and reaps it.
void finishShell(Child& shell, bool kill) {
  if (kill) shell.killGroup();
  bool ended = shell.waitForExit(kill ? saturatingAdd(monotonicNow(), kKillGraceNs) : INT64_MAX);
  // Untracked before the reap, while its id cannot yet be reused.
  untrackProcessGroup(shell.pid());
  if (ended) shell.reap();
}

// Kills and finishes the shell on any way out that did not finish it.
struct ShellGuard {
  Child& Shell;
  bool Waited = false;
  ~ShellGuard() {
    if (!Waited) finishShell(Shell, true);
  }
};

}  // namespace

namespace {

FileResult runInScratchDir(FileResult result, CreskFile& file, const RunOptions& opts);

}  // namespace

FileResult runFile(CreskFile file, const RunOptions& opts) {
  // The runner relies on SIGPIPE being ignored; main does this too.
  prepareProcess();

  FileResult result;
  // The commands travel in their results; the file keeps the rest.
  result.File.Path = file.Path;
  result.File.Directives = file.Directives;
  std::string err;
  int errnum = 0;
  if (!makeScratchDir(&result.TmpDir, &err, &errnum)) {
    result.TmpDir.clear();
    result.Error = err;
    result.Exhausted = isExhaustion(errnum);
    return result;
  }
  if (file.Commands.empty()) return result;
  // The directory now exists, so every way out has to report it for
  // removal: running out of memory included.
  std::string tmpDir = result.TmpDir;
  try {
    return runInScratchDir(std::move(result), file, opts);
  } catch (const std::bad_alloc&) {
    FileResult failed;
    failed.TmpDir = std::move(tmpDir);
    failed.Error = kOutOfMemoryText;
    return failed;
  }
}

namespace {

FileResult runInScratchDir(FileResult result, CreskFile& file, const RunOptions& opts) {
  std::string err;
  int errnum = 0;

  const std::string sentinel = newSentinelPrefix();
  const std::string script = buildScript(file.Commands, sentinel);
  SpawnRequest request;
  if (!buildEnvironment(opts, result.TmpDir, &request.Env, &err)) {
    result.Error = err;
    return result;
  }

  Pipe input, output;
  if (!makePipe(&input, &err, &errnum) || !makePipe(&output, &err, &errnum)) {
    result.Error = err;
    result.Exhausted = isExhaustion(errnum);
    return result;
  }
  // The pipes keep their default size: larger pipes draw on a per-user
  // budget, and once that is spent every new pipe of the user, the
  // commands' own included, is made small.
  request.Path = "/bin/sh";
  request.Argv = {"/bin/sh"};
  request.Dir = result.TmpDir;
  request.Stdin = input.Read.get();
  request.Stdout = output.Write.get();

  Child shell;
  {
    // An interrupt must not fall between the start and the tracking.
    auto lock = lockCleanupRegistry();
    if (!spawnChild(request, &shell, &err, &errnum)) {
      result.Error = err;
      result.Exhausted = isExhaustion(errnum);
      return result;
    }
    trackProcessGroup(shell.pid());
  }
  ShellGuard guard{shell};
  const int64_t limit =
      saturatingMul(opts.Run.Timeout, static_cast<int64_t>(file.Commands.size()));
  const int64_t deadline = saturatingAdd(monotonicNow(), limit);
  // Only the shell holds these ends now, so the output ends when it (and
  // whatever inherited its output) is done.
  input.Read.reset();
  output.Write.reset();

  OutputBuffer collected;
  const size_t maxOutput = opts.Run.Cap.Bytes > 0 ? static_cast<size_t>(opts.Run.Cap.Bytes) : 0;
  Exchange ex = exchange(shell, input.Write, output.Read, script, deadline, maxOutput, &collected);
  input.Write.reset();
  output.Read.reset();

  if (ex.Result == Outcome::TooLong) {
    // Killed before anything is cut or judged; the buffer goes at once.
    finishShell(shell, true);
    guard.Waited = true;
    result.Error = "output exceeds " + opts.Run.Cap.Text;
    return result;
  }
  if (ex.Result == Outcome::ReadFailed || (ex.Result == Outcome::TimedOut && !ex.OutputDone)) {
    finishShell(shell, true);
    guard.Waited = true;
    result.Error = ex.Result == Outcome::ReadFailed ? ex.Error : std::string(kTimeoutText);
    return result;
  }
  // The output is complete; a shell still running at the deadline (its
  // output closed early) is killed, and its results stand.
  finishShell(shell, ex.Result == Outcome::TimedOut);
  guard.Waited = true;

  SentinelOutput split =
      parseSentinelOutput(collected.view(), static_cast<int64_t>(file.Commands.size()), sentinel);
  // The lines hold their own copies now; a long output need not be held twice
  // while the results are built.
  collected.release();
  result.Results.reserve(file.Commands.size());
  for (size_t i = 0; i < file.Commands.size(); ++i) {
    CommandResult r;
    r.Command = std::move(file.Commands[i]);
    r.Actual = std::move(split.Outputs[i]);
    r.ExitCode = split.ExitCodes[i];
    result.Results.push_back(std::move(r));
  }
  return result;
}

}  // namespace
}  // namespace cresk
