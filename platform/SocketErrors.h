#pragma once
// The console reports of failed socket calls ("socket error (recv) 10054:
// ECONNRESET") and of the transfers and connects they broke, in the classic
// socket error numbering. The sockets (platform/TcpSocket.h) print nothing
// and keep errno values; the code that prints translates.
#include <cstddef>

#include "platform/Console.h"
#include "platform/Status.h"

// Name of a classic socket error code, or nullptr.
const char* ErrorName(int code);
// Translates an errno value into the classic socket error code (0 stays 0;
// a value without a classic counterpart is returned unchanged).
int TranslateErrno(int err);

// "socket error (OPERATION) CODE: NAME" for the failed call behind failure
// (without ": NAME" for a code that has none; "?" for a null operation).
// Nothing for an Ok status. With limitedPeer (the address of a client that
// connected to us), the line goes through the client line limiter, per
// operation, code and address: a client can make these come as often as it
// likes.
void ReportSocketFailure(const Status& failure, const char* operation, const char* limitedPeer = nullptr);
// A connect that failed: the failed call's line ("socket" when no socket
// could be made, which ends the report; else "connect", unless the time ran
// out), then "connect error 0x..." with its code (0 for a time-out).
void ReportConnectFailure(const Status& failure);
// "SendBuffer error 0x... (bytes to send MISSING of COUNT; timeout: MS)".
// With limitedPeer (a client's address), through the client line limiter
// per address: a client that never reads fails every send it is given.
void ReportSendFailure(const Status& failure, size_t missing, size_t count, int timeoutMs,
                       const char* limitedPeer = nullptr);
// "ReadBuffer error 0x... (bytes to read MISSING of COUNT; timeout: MS)".
void ReportReadFailure(const Status& failure, size_t missing, size_t count, int timeoutMs,
                       Priority priority = Priority::error);
