#pragma once
// The orderly end of a server program: SIGTERM and SIGINT only raise a flag
// that the program's main loop polls; SIGPIPE is ignored, so a write to a
// peer or a pipe that has gone never ends the process.
//
// InstallStopSignals also blocks the two stop signals in the calling thread,
// so every thread created afterwards inherits the block and never sees them;
// the thread that polls the flag calls AcceptStopSignals once its helper
// threads exist. A signal that came meanwhile stays pending until then.

// Installs the handlers and blocks SIGTERM and SIGINT in the calling thread.
void InstallStopSignals();
// Unblocks SIGTERM and SIGINT in the calling thread.
void AcceptStopSignals();
// True once SIGTERM or SIGINT arrived.
bool StopSignalReceived();
