#include "platform/KCriticalSection.h"
#include "platform/Sleep.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST(KCriticalSection, EnterAfterReleaseAnswersFalseWithoutBlocking)
{
    KCriticalSection lock;
    lock.Release();
    EXPECT_FALSE(lock.Enter());
    lock.Leave();  // nothing to release: must be harmless
    EXPECT_FALSE(lock.Enter());
}

TEST(SleepMs, PausesAtLeastTheGivenTime)
{
    auto before = std::chrono::steady_clock::now();
    SleepMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
}

}  // namespace
