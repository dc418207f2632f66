#pragma once
// The classic socket error numbering of the console reports of a failed
// socket call ("socket error (recv) 10054: ECONNRESET"). The socket classes
// keep errno values; only the lines that print them translate.

// Name of a classic socket error code, or nullptr.
const char* ErrorName(int code);
// Translates an errno value into the classic socket error code (0 stays 0;
// a value without a classic counterpart is returned unchanged).
int TranslateErrno(int err);
