// The shell that runs each file's commands: /bin/sh, or CRESK_SHELL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cresk {

/// A shell to start: the file to execute, the name it is given as its
/// argument zero, which its own messages show, and the word the script's
/// own lines (the start marker, the sentinels) print with.
struct ShellProgram {
  std::string Path = "/bin/sh";
  std::string Name = "/bin/sh";
  /// printf for /bin/sh. For a CRESK_SHELL, a form that looks nothing up
  /// in the PATH a command may change and that no function or alias named
  /// printf replaces: `\command printf` or `\builtin printf` where the
  /// shell has printf built in, else printf's absolute path, found when the
  /// run starts, in single quotes; printf when none of them prints.
  std::string Print = "printf";
};

/// The shell from CRESK_SHELL (a path, or a name looked up in this
/// process's PATH), or /bin/sh when it is unset or empty. A shell given
/// this way is started once, fed a few lines that tell which print word it
/// runs with no PATH, to show that it can run. False, with `err` one line
/// naming the variable and its value, when it cannot be found or run.
bool shellFromEnvironment(ShellProgram* shell, std::string* err);

/// The print words to try, in order, for a shell whose printf is found in
/// `searchPath` at `printfPath` ("" when it is not): the built-in forms,
/// then the path in single quotes.
std::vector<std::string> printCandidates(const std::string& printfPath);

/// The lines that try each candidate in a subshell of its own (so that one
/// the shell refuses ends only that subshell), each printing its index
/// behind a newline and "cresk-print-".
std::string printProbe(const std::vector<std::string>& candidates);

/// The first candidate whose line printed its index in `output`, the
/// shell's output for printProbe; printf when none did.
std::string printWordFrom(const std::vector<std::string>& candidates, std::string_view output);

}  // namespace cresk
