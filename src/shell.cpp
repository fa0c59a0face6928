#include "shell.h"

#include <cstdlib>

#include "posix/child.h"
#include "posix/program.h"

namespace cresk {

bool shellFromEnvironment(ShellProgram* shell, std::string* err) {
  *shell = ShellProgram{};
  const char* value = std::getenv("CRESK_SHELL");
  if (value == nullptr || *value == '\0') return true;
  auto invalid = [&](const std::string& why) {
    *err = "invalid CRESK_SHELL \"" + std::string(value) + "\": " + why;
    return false;
  };
  // Without a PATH, what execvp would search.
  const char* searchPath = std::getenv("PATH");
  Result<std::string> found = findProgram(value, searchPath != nullptr ? searchPath : "/bin:/usr/bin");
  if (!found.ok()) return invalid(found.status().text());
  ShellProgram given{.Path = std::move(*found), .Name = value};
  // A file that may be executed can still fail to start (no interpreter,
  // not a program for this machine): better one line now than the same
  // error for every file. Its input and output are the null device.
  SpawnRequest probe;
  probe.Path = given.Path;
  probe.Argv = {given.Name};
  probe.Tracked = true;
  Result<Child> child = spawnChild(probe);
  if (!child.ok()) return invalid(child.status().text());
  child->finish(true);
  *shell = std::move(given);
  return true;
}

}  // namespace cresk
