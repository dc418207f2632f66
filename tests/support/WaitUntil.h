#pragma once
// Waiting for a condition in the tests: poll it every few milliseconds with a
// generous bound instead of sleeping a fixed time.
#include <chrono>
#include <functional>
#include <thread>

// Polls the condition every pollMs until it holds (true) or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000, int pollMs = 5)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

// Milliseconds left until the deadline, never negative.
inline int MsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
