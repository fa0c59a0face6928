// One test file from its path to its verdict.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "types.h"

namespace cresk {

/// What the @env and @setup directives of a test file gather before it runs.
struct SetupGathering {
  std::vector<Command> Commands;                 // of all setup files, in directive order
  std::vector<std::string> CommandFiles;         // each one's setup file, as the report names it
  std::map<std::string, std::string> SetupEnv;   // @env of the setup files
  std::map<std::string, std::string> FileEnv;    // @env of the test file itself
  std::string Error;                             // why the file cannot run, or ""
  bool Exhausted = false;                        // Error is a lack of descriptors
};

/// The setup file a directive names: below the test file's directory, even
/// when the directive path begins with "/".
std::string setupFilePath(const std::string& filePath, std::string_view directivePath);

/// Walks the directives of `parsed` (read from `filePath`): @env values, and
/// the setup files read, parsed and vetted.
SetupGathering gatherSetup(const RunSettings& settings, const std::string& filePath,
                           const CreskFile& parsed);

/// The shell's extra variables: setup values, then the file's own, then PORT
/// when `port` is above 0 and no @env sets it.
std::map<std::string, std::string> mergeEnv(const SetupGathering& g, int64_t port);

/// Reads, parses, sets up, runs and judges one file; every failure becomes
/// the result's Error. `port` above 0 is offered to the shell as PORT.
TestResult runOne(const RunSettings& settings, const std::string& filePath, int64_t port);

}  // namespace cresk
