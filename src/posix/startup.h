// What the tester sets up for itself once when it starts: the standard
// descriptors, the signals it ignores, and its open-file limit.
#pragma once

#include <cstdint>
#include <optional>

namespace cresk {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
/// no file the tester opens later (a test file being rewritten) can take one
/// of their numbers and receive what is meant for a standard stream. Call
/// first thing in main.
void openStandardDescriptors();

/// Readies the tester once: SIGPIPE and SIGXFSZ ignored and the open-file
/// limit raised; safe to call any number of times from any thread.
void prepareProcess();

/// Ignores SIGPIPE, so a write to a pipe whose reader has gone fails with
/// EPIPE instead of ending the tester.
void ignoreSigpipe();

/// Raises the soft RLIMIT_NOFILE to the hard limit (once) and remembers the
/// original, which every spawned child gets back.
void raiseOpenFileLimit();

/// An open-file limit as the system gives it: the soft value and the hard
/// one, "unlimited" in the system's own encoding.
struct OpenFileLimit {
  uint64_t Soft = 0;
  uint64_t Hard = 0;
};

/// The open-file limit the tester started with, once raiseOpenFileLimit
/// has raised it; none while it is unchanged.
std::optional<OpenFileLimit> originalOpenFileLimit();

}  // namespace cresk
