#include <string>
#include <vector>

#include "cmd.h"
#include "color.h"
#include "posix/cleanup.h"
#include "posix/guardian.h"
#include "posix/interrupt_note.h"
#include "posix/signals.h"
#include "posix/startup.h"

int main(int argc, char** argv) {
  // Colour looks at standard output as it was given to us: closed is off.
  cresk::colorEnabled = cresk::detectColor();
  cresk::openStandardDescriptors();
  // Forked while the process is small and has one thread, and after 0-2
  // are open, so that its pipe is none of them.
  cresk::startGuardian();
  // Before any thread exists, and after the guardian, which is told of the
  // directory the wake-up may be made in. Then writes to a closed pipe are
  // made to fail instead of killing us.
  cresk::handleInterrupts();
  cresk::prepareProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = cresk::runCommandLine(args);
  // All that was registered has been undone or handed over, but for a
  // removal that an interrupt cut short, which the guardian finishes.
  if (!cresk::pathsLeftToUndo()) cresk::dismissGuardian();
  // One that came while a command other than a test run worked, which
  // waits for nothing, still ends it as an interrupt.
  if (const int sig = cresk::pendingInterrupt(); sig != 0) return 128 + sig;
  return status;
}
