// The settings of a test run, declared once: the options as the user gave
// them, what the run derives from them before the first file, and what the
// runner gets for one file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "output_cap.h"
#include "shell.h"
#include "types.h"

namespace cresk {

/// The test command's options, one field per flag (bound by cmd.cpp); each
/// initial value is the flag's default.
struct TestOptions {
  bool Update = false;
  bool Keep = false;
  bool CleanEnv = false;
  std::vector<std::string> Path;  // prepended to the shell's PATH, in order
  std::string Timeout = "10s";
  bool Verbose = false;
  int64_t PortFrom = 0;
  bool Parallel = false;
};

/// The run's settings, fixed before the first file and only read afterwards:
/// the options, and what is derived from them and from the environment.
/// (Every field but the first has an initializer, so a designated
/// initializer may leave any of them out.)
struct RunSettings {
  const TestOptions& Options;
  std::string Cwd = {};  // where the run started; "" when it cannot be told
  Duration Timeout = 0;  // Options.Timeout, read; per command
  OutputCap Cap = {};    // what each file's shell may print in all
  ShellProgram Shell = {};  // what runs each file's commands
  // Scratch directories go to the background remover (posix/remover.h)
  // instead of being removed before runOne returns; the driver waits for it
  // at the end. Only for files run one after another.
  bool RemoveInBackground = false;
  // Room asked for in each shell's output pipe; 0 keeps the system's
  // default. Room in pipes comes out of a budget per user, which a pipe per
  // file of a parallel run could spend, leaving the commands' own pipes
  // small; one file after another takes a share of it at a time.
  size_t OutputPipeBytes = 0;
  // What each shell inherits of the tester's environment, read once for
  // the run (see inheritedEnvironment); null: read anew for each file.
  std::shared_ptr<const std::vector<std::string>> Inherited = {};
  // Called from the runner's waits, on the thread that runs the file, once
  // the time it last returned (monotonic ns) has come: a status line's
  // redraw while a long file runs. Empty for none.
  std::function<int64_t(int64_t now)> Tick = {};
};

/// What the runner gets for one file: the run's settings and the shell's
/// extra variables (setup and @env values, PORT).
struct RunOptions {
  const RunSettings& Run;
  std::map<std::string, std::string> EnvVars = {};
};

}  // namespace cresk
