// The action of `cresk test`: discovery, running every file, marks, reports
// and the summary line.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace cresk {

/// How a run ended: an error text for an invalid --timeout, else the exit
/// status it calls for (1 when a file did not pass, none was found, or the
/// sharding variables or the output cap are invalid).
struct SuiteOutcome {
  std::string Error;
  int ExitStatus = 0;
};

/// The whole run of `cresk test`; the process ends with the status it returns.
SuiteOutcome runSuite(const TestOptions& options, const std::vector<std::string>& args);

}  // namespace cresk
