#pragma once
// The outcome of an operation that can fail, as one value: Ok, or a code the
// caller can act on, the system's error number behind it (0 when there is
// none) and a text for the user. Layers hand it up unprinted; the program
// decides what to print.
//
//   std::shared_ptr<ScanTable> table;
//   const Status loaded = ScanTable::Load(path, table);
//   if (!loaded.IsOk())
//       ConsolePrint(Priority::error, "%s\n", loaded.Text().c_str());
#include <string>
#include <utility>

enum class StatusCode {
    ok,
    refused,      // the peer refused: nothing listens there (yet)
    unreachable,  // the peer's name did not resolve, or no address of it answered
    timedOut,     // the time ran out first
    woken,        // a wake event ended the wait
    ioError,      // a system call failed (SystemError() tells which), or memory ran out
    invalid,      // what was given cannot be used: no path, not a regular file, empty, too large
    // Of a CAN socket (see CanSocket.h):
    notSupported,  // the kernel has no CAN support
    noDevice,      // no interface of that name, or it was removed
    networkDown,   // the interface is down
    ended,         // the other end is gone
    noBuffers,     // the transmit queue is full
    wouldBlock,    // nothing to read now
};

class [[nodiscard]] Status {
public:
    static Status Ok() { return Status(StatusCode::ok, std::string(), 0); }
    // A failure: its code (not StatusCode::ok), the text for the user and the
    // system's error number when a system call failed.
    static Status Failure(StatusCode failure, std::string why, int systemError = 0)
    {
        return Status(failure, std::move(why), systemError);
    }

    bool IsOk() const { return code == StatusCode::ok; }
    StatusCode Code() const { return code; }
    int SystemError() const { return systemErrorNumber; }
    // Empty when Ok.
    const std::string& Text() const { return text; }

private:
    Status(StatusCode statusCode, std::string statusText, int errorNumber)
        : code(statusCode)
        , systemErrorNumber(errorNumber)
        , text(std::move(statusText))
    {}

    StatusCode code;
    int systemErrorNumber;
    std::string text;
};
