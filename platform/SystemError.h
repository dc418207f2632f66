#pragma once
// The console report of a failed system call on a serial port: the system's
// own message text for the error code, one line.

// Prints the system's text for code followed by "\n"; when the system has no
// text for it, "GetLastError: %d\n" with the code. Callers pass the error
// number of the call that just failed.
void ReportSystemError(int code);

// The system's text for code, or nullptr when it has none.
const char* SystemErrorText(int code);
