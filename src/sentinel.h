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

/// The whole script: "exec 2>&1", then each command in a group reading
/// /dev/null, closed on the line of its printf.
std::string buildScript(const std::vector<Command>& commands, std::string_view sentinelPrefix);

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
