#include <string>
#include <vector>

#include "cmd.h"
#include "color.h"
#include "posix/interrupt_note.h"
#include "posix/signals.h"
#include "posix/startup.h"

int main(int argc, char** argv) {
  // Colour looks at standard output as it was given to us: closed is off.
  cresk::colorEnabled = cresk::detectColor();
  cresk::openStandardDescriptors();
  // Before any thread exists. Then writes to a closed pipe are made to fail
  // instead of killing us.
  cresk::handleInterrupts();
  cresk::prepareProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = cresk::runCommandLine(args);
  // One that came after the last wait and write still ends the run as one.
  cresk::actOnInterrupt();
  return status;
}
