#include "update.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "parse.h"
#include "posix/file.h"
#include "posix/interrupt_note.h"
#include "posix/output.h"
#include "posix/paths.h"

namespace cresk {
namespace {

// True when a line of `lines` would read as a command line. Looked for in
// the lines' text as a whole: "$" is rare in output where newlines are
// not, so this runs at the speed of a byte search.
bool holdsCommandLine(const LineList& lines) {
  const std::string_view text = lines.joined();
  for (size_t at = text.find(kCommandPrompt); at != std::string_view::npos;
       at = text.find(kCommandPrompt, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return true;
  }
  return false;
}

// Appends one line of a block: the newline before it, then its text.
void appendLine(std::string* out, std::string_view line) {
  *out += '\n';
  *out += line;
}

// The new text of a rejected command's block, in place of [Begin, End).
void appendRewrittenBlock(std::string* out, std::string_view content, const FailedCommand& f) {
  const CommandResult& result = f.Result;
  const BlockRange& block = result.Command.Block;
  const std::string marker = updateExitCodeMarker(result.Command, result.ExitCode);
  if (!f.OutputMismatch) {
    // The exit code alone was rejected: the expectation stays, and the
    // marker the parser read (if any) gives way to the new one, which is
    // never empty here.
    out->append(content.substr(block.Begin, block.Kept - block.Begin));
    appendLine(out, marker);
  } else {
    if (!result.Actual.empty()) appendLine(out, result.Actual.joined());
    if (!marker.empty()) {
      appendLine(out, marker);
    } else if (!result.Actual.empty() && isExitCodeMarker(result.Actual.back())) {
      // Keeps a last output line such as "[3]" from reading back as the
      // command's exit-code marker.
      appendLine(out, "[0]");
    }
  }
  // The block's trailing empty lines.
  out->append(content.substr(block.Content, block.End - block.Content));
}

// Serialises the updates of one file: a file listed twice runs twice at
// once in parallel mode, and both runs may rewrite it.
std::mutex& fileLock(const std::string& resolvedPath) {
  static std::mutex registryMutex;
  static std::map<std::string, std::mutex> locks;
  std::lock_guard<std::mutex> guard(registryMutex);
  return locks[resolvedPath];
}

std::string resolvedOrSame(const std::string& path) {
  Result<std::string> resolved = realPath(path);
  return resolved.ok() ? std::move(*resolved) : path;
}

}  // namespace

std::string updateExitCodeMarker(const Command& cmd, int64_t actualExitCode) {
  if (actualExitCode == 0) return cmd.ExitCodeType == ExitCodeNone ? "" : "[0]";
  if (cmd.ExitCodeType == ExitCodeWildcard) return "[*]";
  // Appended, not "[" + std::to_string(...): g++ 12 at -O2 takes the insert
  // that "x" + std::string makes for an overlapping copy (-Wrestrict).
  std::string marker = "[";
  marker.append(std::to_string(actualExitCode)).append("]");
  return marker;
}

UpdateFacts updateFacts(const std::vector<CommandResult>& own) {
  UpdateFacts facts;
  for (size_t i = 0; i < own.size(); ++i) {
    const CommandResult& result = own[i];
    // A shell that ended in the last command left none unrun.
    if (!result.Ended && facts.ShellEndedAt == 0 && i + 1 < own.size()) {
      facts.ShellEndedAt = result.Command.Line;
    }
    if (!facts.OutputReadsAsCommand) facts.OutputReadsAsCommand = holdsCommandLine(result.Actual);
  }
  return facts;
}

std::string rewriteFile(std::string_view content, const std::vector<FailedCommand>& failures,
                        bool keepUnfinished) {
  std::string out;
  out.reserve(content.size());
  size_t copied = 0;
  for (const FailedCommand& f : failures) {
    if (interruptPending()) break;
    if (keepUnfinished && !f.Result.Ended) continue;
    const BlockRange& block = f.Result.Command.Block;
    out.append(content.substr(copied, block.Begin - copied));
    appendRewrittenBlock(&out, content, f);
    copied = block.End;
  }
  out.append(content.substr(copied));
  return out;
}

bool updateTestFile(const std::string& relPath, const std::string& filePath,
                    const UpdateFacts& facts, const std::vector<FailedCommand>& failures,
                    std::string_view content, const FileStamp& read) {
  if (facts.OutputReadsAsCommand) {
    // Written into the file, such a line would read back as a command.
    writeErr("warning: " + relPath +
             ": skipping --update because output contains lines starting with '$ '\n");
    return true;
  }
  // What a command the shell never finished printed and ended with (status
  // 1 for the missing sentinel) is none of its own doing, once the shell
  // ended before the last command.
  const bool keepUnfinished = facts.ShellEndedAt != 0;
  if (keepUnfinished && std::any_of(failures.begin(), failures.end(),
                                    [](const FailedCommand& f) { return !f.Result.Ended; })) {
    writeErr("warning: " + relPath + ": the shell ended at line " +
             std::to_string(facts.ShellEndedAt) +
             "; --update left the commands it did not finish as they were\n");
  }

  // With no block to rewrite the text stays as it is, and is not copied to
  // be compared: a large file that passed costs its update nothing more.
  const bool anyRewritten =
      std::any_of(failures.begin(), failures.end(), [keepUnfinished](const FailedCommand& f) {
        return f.Result.Ended || !keepUnfinished;
      });
  if (!anyRewritten) return true;
  const std::string rewritten = rewriteFile(content, failures, keepUnfinished);
  if (interruptPending()) return false;
  if (rewritten == content) return true;

  std::lock_guard<std::mutex> guard(fileLock(resolvedOrSame(filePath)));
  // Saved anew or replaced by a command while it ran, the file on disk is
  // no longer the text rewritten here.
  if (const Status replaced = replaceFile(filePath, rewritten, &read); !replaced.ok()) {
    if (replaced.isInterrupted()) return false;
    writeErr("warning: " + relPath + ": cannot update: " + replaced.text() + "\n");
  }
  return true;
}

}  // namespace cresk
