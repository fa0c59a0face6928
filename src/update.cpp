#include "update.h"

#include <map>
#include <mutex>

#include "match.h"
#include "parse.h"
#include "posix/file.h"
#include "posix/output.h"
#include "posix/paths.h"

namespace cresk {
namespace {

// The text cut at every "\n"; a final "\n" yields an empty last line, so
// joining the pieces with "\n" gives the text back.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

void appendLine(std::string* out, bool* first, std::string_view line) {
  if (!*first) *out += '\n';
  *first = false;
  *out += line;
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
  std::string resolved;
  int errnum = 0;
  return realPath(path, &resolved, &errnum) ? resolved : path;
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

std::string rewriteFile(const CreskFile& file, const std::vector<CommandResult>& results,
                        std::string_view originalContent) {
  const std::vector<std::string_view> lines = splitLines(originalContent);
  std::string out;
  out.reserve(originalContent.size());
  bool first = true;
  auto emit = [&](std::string_view line) { appendLine(&out, &first, line); };

  size_t cmdIdx = 0;
  size_t i = 0;
  while (i < lines.size()) {
    if (!isCommandLine(lines[i])) {
      emit(lines[i++]);
      continue;
    }
    emit(lines[i]);
    size_t j = i + 1;
    while (j < lines.size() && !isCommandLine(lines[j])) ++j;
    const size_t blockBegin = i + 1;

    if (cmdIdx >= file.Commands.size() || cmdIdx >= results.size()) {
      for (size_t k = blockBegin; k < j; ++k) emit(lines[k]);
    } else {
      const Command& cmd = file.Commands[cmdIdx];
      const CommandResult& result = results[cmdIdx];
      size_t contentEnd = j;  // the block without its trailing blank lines
      while (contentEnd > blockBegin && lines[contentEnd - 1].empty()) --contentEnd;
      const size_t trailingBlanks = j - contentEnd;
      const bool outputMatch = matchOutput(cmd.Expected, result.Actual);
      const bool ecMatch = exitCodeOK(cmd.ExitCodeType, cmd.ExitCodeValue, result.ExitCode);

      if (outputMatch && ecMatch) {
        for (size_t k = blockBegin; k < j; ++k) emit(lines[k]);
      } else {
        const std::string marker = updateExitCodeMarker(cmd, result.ExitCode);
        if (outputMatch) {
          // Markers are recognised exactly as the parser reads them, so the
          // line dropped here is the one that gave the old expectation.
          if (contentEnd > blockBegin && isExitCodeMarker(lines[contentEnd - 1])) --contentEnd;
          for (size_t k = blockBegin; k < contentEnd; ++k) emit(lines[k]);
          emit(marker);
        } else {
          for (std::string_view line : result.Actual) emit(line);
          if (!marker.empty()) {
            emit(marker);
          } else if (!result.Actual.empty() && isExitCodeMarker(result.Actual.back())) {
            // Keeps a last output line such as "[3]" from reading back as
            // the command's exit-code marker.
            emit("[0]");
          }
        }
        for (size_t k = 0; k < trailingBlanks; ++k) emit("");
      }
    }
    ++cmdIdx;
    i = j;
  }
  return out;
}

void updateTestFile(const std::string& relPath, const std::string& filePath,
                    const CreskFile& parsed, const std::vector<CommandResult>& results,
                    std::string_view content, const FileStamp& read) {
  for (const CommandResult& result : results) {
    for (std::string_view line : result.Actual) {
      if (isCommandLine(line)) {
        // Written into the file, such a line would read back as a command.
        writeErr("warning: " + relPath +
                 ": skipping --update because output contains lines starting with '$ '\n");
        return;
      }
    }
  }

  const std::string rewritten = rewriteFile(parsed, results, content);
  if (rewritten == content) return;

  std::lock_guard<std::mutex> guard(fileLock(resolvedOrSame(filePath)));
  std::string err;
  // Saved anew or replaced by a command while it ran, the file on disk is
  // no longer the text rewritten here.
  if (!replaceFile(filePath, rewritten, &err, &read)) {
    writeErr("warning: " + relPath + ": cannot update: " + err + "\n");
  }
}

}  // namespace cresk
