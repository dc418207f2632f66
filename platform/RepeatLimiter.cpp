/*
 * Decides under one lock whether a repeated line prints, and counts the suppressed ones per key.
 * Admit hands that count to the caller, which passes it to MoreText for the suffix.
 */
#include "platform/RepeatLimiter.h"

RepeatLimiter::RepeatLimiter(std::chrono::milliseconds windowLength) : window(windowLength)
{}

bool RepeatLimiter::Admit(const std::string& key, long& left, Clock::time_point now)
{
    left = 0;
    MutexLock guard(lock);
    auto found = entries.find(key);
    if (found == entries.end()) {
        if (entries.size() >= maxKeys) {
            for (auto it = entries.begin(); it != entries.end();) {
                if (now - it->second.windowStart >= window)
                    it = entries.erase(it);
                else
                    ++it;
            }
        }
        // The sweep may have made room; if not, the new key shares one entry, and its count then
        // mixes several keys.
        const std::string& kept = entries.size() < maxKeys ? key : std::string("\x01overflow");
        found = entries.find(kept);
        if (found == entries.end()) {
            entries.emplace(kept, Entry{now, 0});
            return true;
        }
    }
    Entry& entry = found->second;
    if (now - entry.windowStart < window) {
        ++entry.left;
        return false;
    }
    // With a 10 s window, lines at 0, 3, 7 and 12 s print at 0 and at 12, the latter with left 2.
    left = entry.left;
    entry.left = 0;
    entry.windowStart = now;
    return true;
}

std::string RepeatLimiter::MoreText(long left) const
{
    if (left <= 0)
        return std::string();
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(window).count());
    return " (" + std::to_string(left) + " more in " + std::to_string(seconds) + " s)";
}

RepeatLimiter& ClientLineLimiter()
{
    static RepeatLimiter limiter;
    return limiter;
}
