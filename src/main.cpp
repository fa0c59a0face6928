#include <string>
#include <vector>

#include "cmd.h"
#include "color.h"

int main(int argc, char** argv) {
  cresk::colorEnabled = cresk::detectColor();
  std::vector<std::string> args(argv + 1, argv + argc);
  return cresk::runCommandLine(args);
}
