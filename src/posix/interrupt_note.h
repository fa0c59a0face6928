// The note an interrupt signal leaves while the process has one thread,
// and the acting on it, which that thread's waits and writes call for.
// Below everything else in this layer, which may all wait or write; the
// clean-up itself is `signals`', handed in as the actor.
#pragma once

namespace cresk {

/// The signal handler's part: async-signal-safe.
void noteInterrupt(int sig);

/// While `act` is set, a noted interrupt is acted on by calling it with the
/// first signal's number (it does not return); null once a thread of their
/// own takes the signals.
void setInterruptActor(void (*act)(int sig));

/// Acts on a noted interrupt, if there is one and an actor is set: does not
/// return then. Called where the one thread waits or writes, and before the
/// process ends; does nothing within the acting itself.
void actOnInterrupt();

/// True while the one thread takes the signals itself, when its waits must
/// end soon after one comes (see PollSet).
bool interruptsEndWaits();

/// How many interrupts were noted, and the latest one's number.
int notedInterrupts(int* latest);

}  // namespace cresk
