#include "runner.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "posix/child.h"
#include "posix/clock.h"
#include "posix/environment.h"
#include "posix/error.h"
#include "posix/fd.h"
#include "posix/interrupt_note.h"
#include "posix/poll.h"
#include "posix/startup.h"
#include "growable.h"
#include "lines.h"
#include "sentinel.h"

namespace cresk {
namespace {

constexpr std::string_view kTimeoutText = "Timeout reading output";
constexpr std::string_view kOutOfMemoryText = "out of memory";
// The least room a read is given. Small, so that a file whose whole output
// fits in one read never moves its buffer for the read that finds the end;
// the buffer doubles as it fills, so a long output is still read in pieces
// as large as the pipe holds.
constexpr size_t kMinRoom = 16 * 1024;
// How long the output is left to gather in the pipe after a read of less
// than kTrickleBytes. Waking for every few bytes a command prints (a line,
// a sentinel) slows the shell itself: each wake-up pulls the shell and its
// children from one CPU to another. A bulk writer (4 KiB stdio blocks and
// up) is read without rest, so the pipe never holds it back.
constexpr int64_t kGatherNs = 1'000'000;
constexpr size_t kTrickleBytes = 1024;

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

// The name of a "NAME=value" entry.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The shell's whole environment: what it inherits (the run's, read once,
// or the process's own now), with HOME and CRESK_DIR, the file's variables
// and the extra PATH directories on top, sorted by name.
bool buildEnvironment(const RunOptions& opts, const std::string& tmpDir,
                      std::vector<std::string>* envSlice, std::string* err) {
  std::map<std::string, std::string> changes;
  changes["HOME"] = tmpDir;
  changes["CRESK_DIR"] = tmpDir;
  for (const auto& [name, value] : opts.EnvVars) {
    if (!checkVariable(name, value, err)) return false;
    changes[name] = value;
  }
  std::vector<std::string> ownInherited;
  if (opts.Run.Inherited == nullptr) ownInherited = inheritedEnvironment(opts.Run.Options.CleanEnv);
  const std::vector<std::string>& inherited =
      opts.Run.Inherited != nullptr ? *opts.Run.Inherited : ownInherited;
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
    std::string_view existing;
    if (auto own = changes.find("PATH"); own != changes.end()) {
      existing = own->second;
    } else {
      auto found = std::lower_bound(
          inherited.begin(), inherited.end(), std::string_view("PATH"),
          [](const std::string& entry, std::string_view name) { return nameOf(entry) < name; });
      if (found != inherited.end() && nameOf(*found) == "PATH") {
        existing = std::string_view(*found).substr(5);
      }
    }
    if (!existing.empty()) {
      path += ':';
      path += existing;
    }
    changes["PATH"] = std::move(path);
  }
  // Both in name order: one pass merges them, a change taking the place of
  // the inherited entry of its name.
  envSlice->clear();
  envSlice->reserve(inherited.size() + changes.size());
  auto change = changes.begin();
  auto addChange = [&] {
    std::string entry;
    entry.reserve(change->first.size() + 1 + change->second.size());
    entry += change->first;
    entry += '=';
    entry += change->second;
    envSlice->push_back(std::move(entry));
    ++change;
  };
  for (const std::string& entry : inherited) {
    const std::string_view name = nameOf(entry);
    while (change != changes.end() && std::string_view(change->first) < name) addChange();
    if (change != changes.end() && change->first == name) continue;
    envSlice->push_back(entry);
  }
  while (change != changes.end()) addChange();
  return true;
}

// The shell's output as it arrives, in one growable block (which a long
// output grows into without being copied at every doubling), handed over
// whole to the results that index it.
class OutputBuffer {
 public:
  /// Makes room for at least `n` more bytes, doubling when that is more;
  /// throws std::bad_alloc when memory runs out.
  void makeRoom(size_t n) {
    const size_t capacity = bytes_.capacity();
    if (capacity - bytes_.size() >= n) return;
    if (n > SIZE_MAX - capacity || capacity > SIZE_MAX / 2) throw std::bad_alloc();
    bytes_.reserve(capacity > n ? 2 * capacity : capacity + n);
  }
  /// Where the next bytes go, and how many fit there.
  char* tail() { return bytes_.data() + bytes_.size(); }
  size_t room() const { return bytes_.capacity() - bytes_.size(); }
  /// Counts `n` bytes written at tail().
  void grow(size_t n) { bytes_.resizeForOverwrite(bytes_.size() + n); }
  /// Everything collected so far.
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  /// Hands the bytes over to shared owners, without the unused room; the
  /// buffer is empty afterwards. Null when nothing was collected.
  std::shared_ptr<const char> share() {
    char* bytes = bytes_.release();
    if (bytes == nullptr) return nullptr;
    return {bytes, [](const char* p) { std::free(const_cast<char*>(p)); }};
  }

 private:
  GrowableArray<char> bytes_;
};

// When each command could start and when its sentinel arrived. A command
// can start once its part of the script has been written and the one
// before it has ended; the shell runs them one after another.
struct CommandClock {
  std::vector<size_t> Ends;     // script offsets just past each command's part
  std::vector<int64_t> Sent;    // when that offset had been written
  std::vector<int64_t> Ended;   // when its sentinel was read; 0: not yet
  int64_t Start = 0;            // when the shell started
  size_t SentCount = 0;
  size_t EndedCount = 0;        // commands up to the last sentinel read

  explicit CommandClock(size_t count) : Sent(count, 0), Ended(count, 0) { Ends.reserve(count); }

  void written(size_t total, int64_t now) {
    while (SentCount < Ends.size() && Ends[SentCount] <= total) Sent[SentCount++] = now;
  }
  void ended(int64_t index, int64_t now) {
    if (index < 0 || static_cast<size_t>(index) >= Ended.size()) return;
    const size_t i = static_cast<size_t>(index);
    if (Ended[i] == 0) Ended[i] = now;
    EndedCount = std::max(EndedCount, i + 1);
  }
  // From when command i could start until `end` (its sentinel's arrival).
  Duration since(size_t i, int64_t end) const {
    int64_t begin = std::max(Start, i < SentCount ? Sent[i] : end);
    if (i > 0 && Ended[i - 1] != 0) begin = std::max(begin, Ended[i - 1]);
    return std::max<int64_t>(end - begin, 0);
  }
  Duration timeOf(size_t i) const { return Ended[i] == 0 ? 0 : since(i, Ended[i]); }
};

enum class Outcome { Complete, ReadFailed, TimedOut, TooLong, Interrupted };

// What came of feeding the script and collecting the output.
struct Exchange {
  Outcome Result = Outcome::Complete;
  std::string Error;  // with ReadFailed
};

// The write side: the script, fed to the shell's input as fast as the pipe
// takes it. The input closes once all is written, or once the shell stops
// reading (EPIPE: it ended before reading its whole script, which shows in
// the results, not as a failure).
struct ScriptFeed {
  Fd& Input;
  std::string_view Script;
  CommandClock& Clock;
  size_t Written = 0;

  bool active() const { return Input.valid(); }

  void onWritable() {
    const Result<size_t> w = writeSome(Input.get(), Script.data() + Written, Script.size() - Written);
    if (w.ok() && *w > 0) {
      Written += *w;
      Clock.written(Written, monotonicNow());
    } else if (w.status().failed() && !w.status().wouldBlock()) {
      Input.reset();
    }
    if (Written == Script.size()) Input.reset();
  }
};

// The read side: the output, read straight into the buffer up to the cap.
// After a read of less than kTrickleBytes the output rests for kGatherNs,
// unless the shell has ended, when what is left is read at once.
struct OutputCollector {
  Fd& Output;
  OutputBuffer& Buffer;
  uint64_t Max;
  uint64_t Uncharged = 0;  // the start marker's bytes, a line of their own
  OutputSplitter& Splitter;
  CommandClock& Clock;
  int64_t RestUntil = 0;
  bool Done = false;  // the output reached its end
  bool LastReadFilledRoom = false;

  // What the output takes in memory with its lines indexed, which is what
  // the cap bounds: short lines cost more in their index than in text. The
  // start marker is the script's, not the commands' output.
  uint64_t charged() const {
    const uint64_t all = Buffer.view().size();
    const uint64_t bytes = all - std::min(all, Uncharged);
    return bytes + LineList::indexBytes(bytes, Splitter.newlines());
  }

  bool wanted(int64_t now, bool shellEnded) const {
    return !Done && (shellEnded || now >= RestUntil);
  }

  // Complete to go on; ReadFailed (with `error`) or TooLong to stop.
  Outcome onReadable(std::string* error) {
    try {
      Buffer.makeRoom(kMinRoom);
    } catch (const std::bad_alloc&) {
      *error = kOutOfMemoryText;
      return Outcome::ReadFailed;
    }
    // As much as the buffer has room for, and one byte past the cap at
    // most, which is how going past it shows.
    const uint64_t allowed = Max - std::min(Max, charged()) + 1;
    const size_t offered = static_cast<size_t>(std::min<uint64_t>(Buffer.room(), allowed));
    const Result<size_t> read = readSome(Output.get(), Buffer.tail(), offered);
    if (!read.ok()) {
      // Nothing to read yet, or a signal that the next wait acts on.
      if (!read.status().failed() || read.status().wouldBlock()) return Outcome::Complete;
      *error = read.status().text();
      return Outcome::ReadFailed;
    }
    const size_t r = *read;
    if (r > 0) {
      Buffer.grow(r);
      const int64_t now = monotonicNow();
      Splitter.take(Buffer.view(), [&](int64_t index) { Clock.ended(index, now); });
      if (charged() > Max) return Outcome::TooLong;
      // The rest of a write that the last read had no room for is no
      // trickle: resting then would stall a bulk writer on a full pipe.
      const bool trickle = r < kTrickleBytes && !LastReadFilledRoom;
      LastReadFilledRoom = r == offered;
      if (trickle) RestUntil = now + kGatherNs;
    } else {
      Done = true;
      Output.reset();
    }
    return Outcome::Complete;
  }
};

// Feeds the script and collects the output in one loop under one deadline,
// so a command that never reads its input cannot stall the write. Complete
// once the output has ended and the shell has exited. The run's tick, when
// it has one, is called as its times come.
Exchange exchange(Child& shell, ScriptFeed& feed, OutputCollector& output, int64_t deadline,
                  const std::function<int64_t(int64_t)>& tick) {
  Exchange ex;
  bool ended = false;
  int64_t tickAt = tick ? 0 : INT64_MAX;
  for (;;) {
    if (output.Done && ended) return ex;
    int64_t now = monotonicNow();
    if (now >= deadline) {
      ex.Result = Outcome::TimedOut;
      return ex;
    }
    if (now >= tickAt) {
      tickAt = tick(now);
      now = monotonicNow();
    }

    PollSet set;
    const int inAt = feed.active() ? set.addWritable(feed.Input.get()) : -1;
    const int outAt = output.wanted(now, ended) ? set.addReadable(output.Output.get()) : -1;
    const int exitAt = !ended ? set.addReadable(shell.exitFd()) : -1;
    int64_t wakeAt = std::min(deadline, tickAt);
    if (!output.Done && outAt < 0) wakeAt = std::min(wakeAt, output.RestUntil);
    const Status waited = set.wait(std::max<int64_t>(wakeAt - now, 0));
    if (waited.isInterrupted()) {
      ex.Result = Outcome::Interrupted;
      return ex;
    }
    if (waited.failed()) {
      ex.Result = Outcome::ReadFailed;
      ex.Error = waited.text();
      return ex;
    }

    if (set.ready(inAt)) feed.onWritable();
    if (set.ready(outAt)) {
      ex.Result = output.onReadable(&ex.Error);
      if (ex.Result != Outcome::Complete) return ex;
    }
    if (set.ready(exitAt)) ended = true;
  }
}

// The file's shell once started, and the ends of its pipes the tester
// keeps: the script goes into Input, its merged output comes from Output.
// The shell is finished first on an unforeseen way out, as it is declared
// last.
struct StartedShell {
  Fd Input;
  Fd Output;
  Child Shell;
};

// False with `failed`'s error `why`, and whether it was exhaustion.
bool fail(const Status& why, FileResult* failed) {
  failed->Error = why.text();
  failed->Exhausted = why.exhausted();
  return false;
}

// Starts the file's shell in `dir` with its environment; false with
// `failed`'s error set, and whether the system was out of descriptors or
// processes, which is worth a retry.
bool startShell(const RunOptions& opts, const std::string& dir, StartedShell* started,
                FileResult* failed) {
  SpawnRequest request;
  std::string err;
  if (!buildEnvironment(opts, dir, &request.Env, &err)) {
    failed->Error = err;
    return false;
  }
  Result<Pipe> madeInput = makePipe();
  // The input pipe's failure, if it had one, is the output's too.
  Result<Pipe> madeOutput = madeInput.ok() ? makePipe() : madeInput.status();
  if (!madeOutput.ok()) return fail(madeOutput.status(), failed);
  Pipe& input = *madeInput;
  Pipe& output = *madeOutput;
  // A roomier output pipe lets a command that prints fast go on while the
  // tester is busy with what it read; only where the run asks for it, since
  // room in pipes comes out of a budget per user (see RunSettings).
  if (opts.Run.OutputPipeBytes > 0) widenPipe(output.Read.get(), opts.Run.OutputPipeBytes);
  request.Path = opts.Run.Shell.Path;
  request.Argv = {opts.Run.Shell.Name};
  request.Dir = dir;
  request.Stdin = input.Read.get();
  request.Stdout = output.Write.get();
  // Its messages from before the script's first line are read as well.
  request.Stderr = output.Write.get();
  request.Tracked = true;
  // Once it has started only the shell holds these ends, so the output ends
  // when it (and whatever inherited its output) is done.
  request.ChildOnly = {&input.Read, &output.Write};
  Result<Child> spawned = spawnChild(request);
  if (!spawned.ok()) return fail(spawned.status(), failed);
  started->Shell = std::move(*spawned);
  started->Input = std::move(input.Write);
  started->Output = std::move(output.Read);
  return true;
}

// Feeds the script and collects the output until `deadline`, then closes
// the pipes and finishes the shell: killed on every way but a complete one.
// A shell still running at the deadline with its output closed early is
// killed too, and its results stand.
Exchange converse(StartedShell& started, std::string_view script, OutputCollector& reader,
                  int64_t deadline, const std::function<int64_t(int64_t)>& tick) {
  setNonBlocking(started.Input.get(), true);
  setNonBlocking(started.Output.get(), true);
  ScriptFeed feed{started.Input, script, reader.Clock};
  Exchange ex = exchange(started.Shell, feed, reader, deadline, tick);
  started.Input.reset();
  started.Output.reset();
  started.Shell.finish(ex.Result != Outcome::Complete);
  return ex;
}

// How a file's run ended before its output did, if it did.
enum class CutShort { No, TimedOut, Interrupted };

// Marks a result as cut short by a time-out (with its text) or an interrupt.
void markCutShort(CutShort how, FileResult* result) {
  if (how == CutShort::TimedOut) {
    result->Error = kTimeoutText;
    result->TimedOut = true;
  }
  result->Interrupted = how == CutShort::Interrupted;
}

// A shell that never got as far as the first command says nothing about
// the commands: without the start marker every command would seem to have
// printed nothing and ended with status 1.
FileResult notStarted(CutShort cut, std::string_view output, std::string_view sentinel,
                      const Child& shell) {
  FileResult result;
  if (cut != CutShort::No) {
    markCutShort(cut, &result);
    return result;
  }
  result.Error =
      notStartedError(output, sentinel, shell.reaped() ? waitStatusText(shell.status()) : "");
  return result;
}

// Each command that ended, moved into its result with its lines, status and
// time; after a time-out or an interrupt, also the command that was running.
FileResult resultsOf(CreskFile file, OutputSplitter& splitter, OutputBuffer& collected,
                     const CommandClock& clock, CutShort cut) {
  const bool cutShort = cut != CutShort::No;
  const int64_t stoppedAt = monotonicNow();
  const size_t count = file.Commands.size();
  // The lines index the one buffer, which every result keeps.
  const size_t outputSize = collected.view().size();
  const TextOwner outputText = collected.share();
  SentinelOutput split = splitter.finish(
      outputText, std::string_view(static_cast<const char*>(outputText.get()), outputSize));
  FileResult result;
  const size_t complete = cutShort ? clock.EndedCount : count;
  result.Results.reserve(complete);
  for (size_t i = 0; i < complete; ++i) {
    CommandResult r;
    r.Command = std::move(file.Commands[i]);
    r.Actual = std::move(split.Outputs[i]);
    r.ExitCode = split.ExitCodes[i];
    r.Ended = split.Ended[i];
    r.Time = clock.timeOf(i);
    result.Results.push_back(std::move(r));
  }
  if (cutShort) {
    markCutShort(cut, &result);
    if (complete < count) {
      result.Running.Command = std::move(file.Commands[complete]);
      result.Running.Actual = std::move(split.Outputs[complete]);
      result.Running.Time = clock.since(complete, stoppedAt);
    }
  }
  return result;
}

}  // namespace

std::vector<std::string> inheritedEnvironment(bool clean) {
  std::vector<std::string> entries;
  if (clean) return entries;
  for (std::string_view text : environmentEntries()) {
    if (text.find('=') == std::string_view::npos) continue;
    entries.emplace_back(text);
  }
  // A name given twice keeps its last value.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return nameOf(a) < nameOf(b);
  });
  std::vector<std::string> once;
  once.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && nameOf(entries[i + 1]) == nameOf(entries[i])) continue;
    once.push_back(std::move(entries[i]));
  }
  return once;
}

FileResult runFile(CreskFile file, const std::string& dir, const RunOptions& opts) {
  // The runner relies on SIGPIPE being ignored; main does this too.
  prepareProcess();
  FileResult result;
  if (file.Commands.empty()) return result;

  const std::string sentinel = newSentinelPrefix();
  const size_t count = file.Commands.size();
  CommandClock clock(count);
  const std::string script = buildScript(file.Commands, sentinel, &clock.Ends, opts.Run.Shell.Print);
  StartedShell started;
  if (interruptPending()) {
    result.Interrupted = true;
    return result;
  }
  if (!startShell(opts, dir, &started, &result)) return result;
  clock.Start = monotonicNow();
  const int64_t limit = saturatingMul(opts.Run.Timeout, static_cast<int64_t>(count));

  OutputBuffer collected;
  OutputSplitter splitter(sentinel, static_cast<int64_t>(count));
  OutputCollector reader{started.Output, collected, static_cast<uint64_t>(opts.Run.Cap.Bytes),
                         startMarkerSize(sentinel), splitter, clock};
  const Exchange ex =
      converse(started, script, reader, saturatingAdd(clock.Start, limit), opts.Run.Tick);
  if (ex.Result == Outcome::TooLong) {
    // Nothing is cut or judged; the buffer goes at once.
    result.Error = "output exceeds " + opts.Run.Cap.Text;
    return result;
  }
  if (ex.Result == Outcome::ReadFailed) {
    result.Error = ex.Error;
    return result;
  }
  // The output did not end in time, or an interrupt came before the last
  // command ended: the commands whose sentinels came are results still, and
  // the one after them was running.
  CutShort cut = CutShort::No;
  if (ex.Result == Outcome::TimedOut && !reader.Done) cut = CutShort::TimedOut;
  if (ex.Result == Outcome::Interrupted && clock.EndedCount < count) cut = CutShort::Interrupted;
  if (splitter.commandsStart() == std::string_view::npos) {
    return notStarted(cut, collected.view(), sentinel, started.Shell);
  }
  return resultsOf(std::move(file), splitter, collected, clock, cut);
}

}  // namespace cresk
