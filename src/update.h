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

/// What the update step needs to know of the file's own results before the
/// judging takes the rejected ones over.
struct UpdateFacts {
  bool OutputReadsAsCommand = false;  // a line of some output begins with "$ "
  int64_t ShellEndedAt = 0;  // the line of the first command whose sentinel
                             // never came, when it is not the last one; 0
                             // when the shell ended in none before the last
};

/// Those facts of `own`, the file's own results.
UpdateFacts updateFacts(const std::vector<CommandResult>& own);

/// The file's new text: the block of each rejected command (in `failures`,
/// as the judging found them, in file order) rewritten from its result,
/// everything else byte for byte; with `keepUnfinished`, the blocks of
/// commands whose sentinel never came as well. A pending interrupt stops
/// it early, with the text incomplete.
std::string rewriteFile(std::string_view content, const std::vector<FailedCommand>& failures,
                        bool keepUnfinished);

/// The update step: refuse output that would read as a command line; when
/// the shell ended before the last command, keep the blocks of the commands
/// it did not finish, with a warning if any of them was rejected; rewrite, and replace the file on disk only when its text
/// changed and it is still the file `read` stamps. Warnings go to standard
/// error. False when an interrupt stopped it (the file is then as it was).
bool updateTestFile(const std::string& relPath, const std::string& filePath,
                    const UpdateFacts& facts, const std::vector<FailedCommand>& failures,
                    std::string_view content, const FileStamp& read);

}  // namespace cresk
