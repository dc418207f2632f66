#include "platform/KCriticalSection.h"
#include "platform/Sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

TEST(KCriticalSection, GuardsSharedCounterAcrossThreads)
{
    KCriticalSection lock;
    long counter = 0;  // plain on purpose: only the lock keeps it consistent
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            ASSERT_TRUE(lock.Enter());
            ++counter;
            lock.Leave();
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(counter, 40000);
}

TEST(KCriticalSection, WorksWithStandardLockGuards)
{
    KCriticalSection lock;
    {
        std::lock_guard<KCriticalSection> guard(lock);
        // Held: another thread cannot take it.
        bool taken = true;
        std::thread([&] { taken = lock.try_lock(); }).join();
        EXPECT_FALSE(taken);
    }
    // Released by the guard: free again.
    ASSERT_TRUE(lock.try_lock());
    lock.unlock();
    std::unique_lock<KCriticalSection> later(lock);
    EXPECT_TRUE(later.owns_lock());
}

TEST(SleepMs, PausesAtLeastTheGivenTime)
{
    auto before = std::chrono::steady_clock::now();
    SleepMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
}

}  // namespace
