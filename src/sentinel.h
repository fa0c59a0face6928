// The script fed to the shell and the sentinels that cut its output back
// into one block per command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace cresk {

/// A fresh "__CRESK_<16 hex digits>_" prefix from the kernel's random source.
std::string newSentinelPrefix();

/// The whole script: a first line that prints the start marker, then each
/// command in a group reading /dev/null, closed on the line of its printf.
/// With `commandEnds`, also gives for each command the offset in the script
/// just past its part (its group and its printf line). The script's own
/// lines print with `print`, the shell's word for printf (ShellProgram).
std::string buildScript(const std::vector<Command>& commands, std::string_view sentinelPrefix,
                        std::vector<size_t>* commandEnds = nullptr,
                        std::string_view print = "printf");

/// The size of the start marker, which is not the commands' output and is
/// not counted against the cap on it.
size_t startMarkerSize(std::string_view sentinelPrefix);

/// The error of a file whose output lacks the start marker, with what the
/// shell printed before any sentinel on one line (newlines as "; ", at most
/// 512 bytes of it): a shell that went on to print sentinels could not give
/// its commands their input; one that did not ended before the first
/// command, in the way `ended` tells ("exit 2"; "" when not known).
std::string notStartedError(std::string_view raw, std::string_view sentinelPrefix,
                            std::string_view ended);

/// One line list, exit status and whether its sentinel came, per command;
/// the lists index the text that was split.
struct SentinelOutput {
  std::vector<LineList> Outputs;
  std::vector<int64_t> ExitCodes;  // 1 where the sentinel is missing
  std::vector<bool> Ended;         // its sentinel came
};

/// Cuts the shell's output into each command's lines while it is read:
/// finds the start marker, then each sentinel, and indexes the lines of
/// each command's block as its bytes come, so that little is left to do
/// once the output has ended. Each byte is looked at about once.
class OutputSplitter {
 public:
  /// A splitter for the shell's whole output (what it prints before the
  /// start marker included) of a script of `commandCount` commands built
  /// with `sentinelPrefix`. Blocks past `narrowLimit` bytes index their
  /// lines with 64-bit offsets.
  OutputSplitter(std::string_view sentinelPrefix, int64_t commandCount,
                 uint64_t narrowLimit = LineList::kNarrowLimit);

  /// Takes all of the output so far, `output` (only ever longer than at the
  /// last call, though it may have moved), and calls `ended(index)` with
  /// the index of each sentinel completed in it, in order.
  template <class Ended>
  void take(std::string_view output, Ended&& ended) {
    for (int64_t index = 0; advance(output, &index);) ended(index);
  }

  /// Where the commands' output begins in the shell's whole output: just
  /// past the start marker (the prefix, "start__" and a newline), which has
  /// to come before any sentinel. npos while it has not come, and for good
  /// when something else holding the prefix came first: the shell ended,
  /// or could not give its commands their input, before the first command
  /// ran. What comes before the marker is the shell's own (start-up
  /// messages) and belongs to no command.
  size_t commandsStart() const { return commandsStart_; }

  /// The newlines in the commands' output so far.
  uint64_t newlines() const { return newlines_; }

  /// Once the output has ended, `output` being all of it: exactly one line
  /// list and exit status per command (none for a count of 0 or less),
  /// each block cut at its newlines without the one that comes first
  /// (printed ahead of the sentinel) and without its trailing empty lines;
  /// a command whose sentinel never came ends with status 1. The lists
  /// index `output`, which `owner` keeps alive (or, with a null owner, the
  /// caller keeps).
  SentinelOutput finish(const TextOwner& owner, std::string_view output);

  /// A sentinel being read as its bytes come: its prefix is at At, the
  /// numbers after it are read up to Pos.
  struct Partial {
    bool Open = false;
    size_t At = 0;
    size_t Pos = 0;
    int Field = 0;      // 0: the exit status, 1: the index, 2: the closing "_"
    size_t Digits = 0;  // of the number being read
    uint64_t Value[2] = {0, 0};
  };

 private:
  enum class Marker { Looking, Found, Missing };

  // One step of take: true with the index of the next complete sentinel.
  bool advance(std::string_view output, int64_t* index);
  // Reads on to the next complete sentinel (in partial_); false at the end
  // of what has come.
  bool findNext(std::string_view output);
  void lookForMarker(std::string_view output);
  // Indexes the newlines of the current block up to `end`.
  void indexUpTo(std::string_view output, size_t end);
  // Drops the newlines that do not belong to the block at its start.
  void settleBlockStart(std::string_view output);
  // The current block ends at `end`, with `exitCode`, for command `index`.
  void endBlock(size_t end, int64_t exitCode, int64_t index);
  // Keeps a command's block; a missing sentinel is kept as exit status 1.
  void keep(LineList lines, size_t begin, int64_t exitCode, bool ended = true);
  void beginBlock(size_t at, int skips);

  std::string_view prefix_;
  size_t count_ = 0;
  uint64_t narrowLimit_;
  Marker marker_ = Marker::Looking;
  size_t markerFrom_ = 0;  // the start marker is looked for from here
  size_t commandsStart_ = std::string_view::npos;
  size_t searchFrom_ = 0;  // the next sentinel is looked for from here
  Partial partial_;
  size_t blockBegin_ = 0;  // where the current command's block begins
  size_t indexed_ = 0;     // its newlines before this are indexed
  int skips_ = 0;          // newlines still to drop at its start
  LineList block_;
  uint64_t newlines_ = 0;
  SentinelOutput out_;
  std::vector<size_t> begins_;  // where each kept block begins
};

}  // namespace cresk
