/*
 * Reads the fail-fast switch from the environment, strictly, and words the line that counts the
 * files left unstarted.
 */
#include "fail_fast.h"

#include <cstdlib>
#include <string_view>

namespace cresk {

bool failFastFromEnvironment(bool* on, std::string* err) {
  *on = false;
  const char* name = "CRESK_FAIL_FAST";
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    // A CRESK_FAIL_FAST of "0" never gets here, so it overrides a "1" in this variable; `name`
    // changes too, so the error blames the right one.
    name = "TESTBRIDGE_TEST_RUNNER_FAIL_FAST";
    value = std::getenv(name);
    if (value == nullptr || *value == '\0') return true;
  }
  const std::string_view text = value;
  if (text == "1" || text == "0") {
    *on = text == "1";
    return true;
  }
  *err = "invalid " + std::string(name) + " \"" + std::string(text) + "\": want 1 or 0";
  return false;
}

std::string notRunLine(size_t files) {
  return "Fail fast: " + std::to_string(files) + (files == 1 ? " file" : " files") + " not run\n";
}

}  // namespace cresk
