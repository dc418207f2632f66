#pragma once
// Keeps a console line that a peer can make the program repeat at will (a
// refused connection, a reset) from flooding the console: per key (the kind
// of line and the peer's address) the first line prints, then at most one
// line per window, telling how many were left out before it.
#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "platform/Mutex.h"

class RepeatLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RepeatLimiter(std::chrono::milliseconds window = std::chrono::seconds(10));

    // Whether the line of key prints now. When it prints after lines were
    // left out, left holds their number (else 0).
    bool Admit(const std::string& key, long& left, Clock::time_point now = Clock::now());
    // The suffix a printed line carries when left > 0: " (312 more in 10 s)".
    std::string MoreText(long left) const;

    // Keys kept at most; beyond, keys whose window is over are dropped, and
    // while none is, new keys share one, so a flood from many addresses
    // cannot grow the table.
    static constexpr size_t maxKeys = 1024;

private:
    struct Entry {
        Clock::time_point windowStart;
        long left = 0;
    };
    const std::chrono::milliseconds window;
    Mutex lock;
    std::unordered_map<std::string, Entry> entries GUARDED_BY(lock);
};

// The limiter of the console lines about clients, shared by the server's
// threads.
RepeatLimiter& ClientLineLimiter();
