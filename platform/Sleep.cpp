#include "platform/Sleep.h"

#include <chrono>
#include <thread>

void SleepMs(int32_t milliseconds)
{
    // A pause of 0 (or a nonsensical negative one) only gives up the rest of
    // the time slice, as the polling loops above expect.
    if (milliseconds <= 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
