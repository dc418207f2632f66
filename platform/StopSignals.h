#pragma once
// The orderly end of a server program: SIGTERM and SIGINT ask the program's
// main loop to end; SIGPIPE is ignored, so a write to a peer or a pipe that
// has gone never ends the process.
//
// InstallStopSignals blocks the two stop signals in the calling thread, so
// every thread created afterwards inherits the block. They are never handled
// asynchronously: the main loop fetches them from the pending set, which
// works whichever thread the system would have picked (runtime threads of
// sanitizers included). A signal that comes during start-up stays pending
// until the loop looks.

// Blocks SIGTERM and SIGINT in the calling thread and ignores SIGPIPE.
void InstallStopSignals();
// True once SIGTERM or SIGINT arrived; does not wait.
bool StopSignalReceived();
// Waits up to the given time (negative: without limit) for SIGTERM or
// SIGINT; true once one arrived.
bool WaitForStopSignal(int milliseconds);
// A descriptor that is readable while a stop signal is pending, for a loop
// that waits on other descriptors too (-1 when the system gave none). It
// only shows the signal: StopSignalReceived takes it.
int StopSignalDescriptor();
