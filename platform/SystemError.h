#pragma once
// The console report of a failed system call on a serial port: the system's
// own message text for the error code, one line.
#include <string>

// Prints SystemErrorLine(code) followed by "\n". Callers pass the error
// number of the call that just failed.
void ReportSystemError(int code);

// The system's text for code, or nullptr when it has none.
const char* SystemErrorText(int code);

// The line ReportSystemError prints, without its line end: the system's text
// for code; when the system has none, "GetLastError: " and the code.
std::string SystemErrorLine(int code);
