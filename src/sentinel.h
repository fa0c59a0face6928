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
/// just past its part (its group and its printf line).
std::string buildScript(const std::vector<Command>& commands, std::string_view sentinelPrefix,
                        std::vector<size_t>* commandEnds = nullptr);

/// Follows the sentinels in an output that grows as it is read, to tell
/// when each command ended. Each byte is searched about once.
class SentinelWatch {
 public:
  explicit SentinelWatch(std::string_view sentinelPrefix) : prefix_(sentinelPrefix) {}

  /// The index of the next sentinel complete in `output` (all of the output
  /// so far; only ever longer than at the last call) that was not given
  /// before; false when there is none yet.
  bool next(std::string_view output, int64_t* index);

 private:
  std::string_view prefix_;
  size_t from_ = 0;  // everything before this has been searched
};

/// The size of the start marker, which is not the commands' output and is
/// not counted against the cap on it.
size_t startMarkerSize(std::string_view sentinelPrefix);

/// Where the commands' output begins in the shell's whole output: just past
/// the start marker (the prefix, "start__" and a newline), which has to come before any sentinel. npos when it
/// does not: the shell ended, or could not give its commands their input,
/// before the first command ran. What comes before the marker is the
/// shell's own (start-up messages) and belongs to no command.
size_t commandsOutputStart(std::string_view raw, std::string_view sentinelPrefix);

/// The error of a file whose output lacks the start marker, with what the
/// shell printed before any sentinel on one line (newlines as "; ", at most
/// 512 bytes of it): a shell that went on to print sentinels could not give
/// its commands their input; one that did not ended before the first
/// command, in the way `ended` tells ("exit 2"; "" when not known).
std::string notStartedError(std::string_view raw, std::string_view sentinelPrefix,
                            std::string_view ended);

/// One line list and one exit status per command; the lists index the
/// text that was split.
struct SentinelOutput {
  std::vector<LineList> Outputs;
  std::vector<int64_t> ExitCodes;
};

/// Splits the shell's whole output at the sentinels; always exactly
/// `commandCount` entries (none when it is 0 or less). `raw` lies in the
/// bytes `owner` keeps alive, which every list shares (or, with a null
/// owner, in bytes the caller keeps).
SentinelOutput parseSentinelOutput(const TextOwner& owner, std::string_view raw,
                                   int64_t commandCount, std::string_view sentinelPrefix);

/// Turns one command's raw block into its line list, an index into `s`.
LineList splitSentinelBlock(const TextOwner& owner, std::string_view s);

}  // namespace cresk
