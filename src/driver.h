// The action of `cresk test`: discovery, running every file, marks, reports
// and the summary line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cresk {

/// The values of the test command's eight flags.
struct TestFlags {
  bool Update = false;
  bool Keep = false;
  bool CleanEnv = false;
  std::vector<std::string> Path;
  std::string Timeout = "10s";
  bool Verbose = false;
  int64_t PortFrom = 0;
  bool Parallel = false;
};

/// How a run ended: an error text for an invalid --timeout, else the exit
/// status it calls for (1 when a file did not pass, none was found, or the
/// sharding variables are invalid).
struct SuiteOutcome {
  std::string Error;
  int ExitStatus = 0;
};

/// The whole run, everything but ending the process.
SuiteOutcome runSuite(const TestFlags& flags, const std::vector<std::string>& args);

/// Runs the test command. Returns an error text only for an invalid
/// --timeout; ends the process with status 1 itself when a file did not pass
/// or none was found; returns "" when every file passed.
std::string runTests(const TestFlags& flags, const std::vector<std::string>& args);

}  // namespace cresk
