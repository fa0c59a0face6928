// Fail fast: a run that starts no file after the first one that did not
// pass, as Bazel's --test_runner_fail_fast asks of a test runner.
#pragma once

#include <cstddef>
#include <string>

namespace cresk {

/// Whether the run fails fast: CRESK_FAIL_FAST when set and not empty, else
/// TESTBRIDGE_TEST_RUNNER_FAIL_FAST (Bazel's name); "1" on, "0" off, off
/// when neither is set. False, with `err` naming the variable and its
/// value, for anything else.
bool failFastFromEnvironment(bool* on, std::string* err);

/// The line, newline included, that counts the files a run that failed
/// fast did not start.
std::string notRunLine(size_t files);

}  // namespace cresk
