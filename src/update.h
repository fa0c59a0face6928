// --update: rewriting a test file so its expectations equal what ran.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "posix/file.h"
#include "types.h"

namespace cresk {

/// The marker line to write for `cmd` after it exited with `actualExitCode`
/// ("" for none).
std::string updateExitCodeMarker(const Command& cmd, int64_t actualExitCode);

/// The file's new text: rejected blocks replaced, everything else kept byte for byte.
std::string rewriteFile(const CreskFile& file, const std::vector<CommandResult>& results,
                        std::string_view originalContent);

/// The update step: guard against "$ " output lines, rewrite, and replace the
/// file on disk only when its text changed and it is still the file `read`
/// stamps. Warnings go to standard error.
void updateTestFile(const std::string& relPath, const std::string& filePath,
                    const CreskFile& parsed, const std::vector<CommandResult>& results,
                    std::string_view content, const FileStamp& read);

}  // namespace cresk
