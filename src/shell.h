// The shell that runs each file's commands: /bin/sh, or CRESK_SHELL.
#pragma once

#include <string>

namespace cresk {

/// A shell to start: the file to execute, and the name it is given as its
/// argument zero, which its own messages show.
struct ShellProgram {
  std::string Path = "/bin/sh";
  std::string Name = "/bin/sh";
};

/// The shell from CRESK_SHELL (a path, or a name looked up in this
/// process's PATH), or /bin/sh when it is unset or empty. A shell given
/// this way is started once, at once killed, to show that it can run.
/// False, with `err` one line naming the variable and its value, when it
/// cannot be found or run.
bool shellFromEnvironment(ShellProgram* shell, std::string* err);

}  // namespace cresk
