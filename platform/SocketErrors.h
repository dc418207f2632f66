#pragma once
// The classic socket error numbering used in lastError and in every console
// report of a failed socket call ("socket error (recv) 10054: ECONNRESET").

// Codes with a meaning of their own in the socket classes.
enum : int {
    se_wouldblock = 10035,
    se_inprogress = 10036,
    se_connreset = 10054,
    se_notinitialised = 10093,
};

// Name of a classic socket error code, or nullptr.
const char* ErrorName(int code);
// Translates an errno value into the classic socket error code (0 stays 0;
// a value without a classic counterpart is returned unchanged).
int TranslateErrno(int err);
