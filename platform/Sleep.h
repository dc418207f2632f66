#pragma once
#include <cstdint>

// Suspends the calling thread for the given number of milliseconds.
void SleepMs(int32_t milliseconds);
