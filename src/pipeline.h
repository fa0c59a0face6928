// One test file from its path to its verdict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types.h"

namespace cresk {

/// The run's settings, fixed before the first file and only read afterwards.
struct RunSettings {
  std::string Cwd;
  bool CleanEnv = false;
  std::vector<std::string> PathDirs;
  Duration Timeout = 0;
  bool Keep = false;
  bool Verbose = false;
  bool Update = false;
};

/// Reads, parses, sets up, runs and judges one file; every failure becomes
/// the result's Error. `port` above 0 is offered to the shell as PORT.
TestResult runOne(const RunSettings& settings, const std::string& filePath, int64_t port);

}  // namespace cresk
