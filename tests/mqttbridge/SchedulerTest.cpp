// The poll schedule: spread within each interval, phases kept.
#include <gtest/gtest.h>

#include <set>

#include "mqttbridge/PollScheduler.h"

using Clock = PollScheduler::Clock;
using std::chrono::seconds;

TEST(PollScheduler, SpreadsElementsOfOneIntervalEvenly)
{
    const Clock::time_point start{};
    PollScheduler scheduler({60, 60, 60, 60, 60, 10, 10}, start);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(scheduler.DueOf(i), start + seconds(12 * i)) << i;
    EXPECT_EQ(scheduler.DueOf(5), start);
    EXPECT_EQ(scheduler.DueOf(6), start + seconds(5));
}

TEST(PollScheduler, HundredElementsAtOneMinuteNeverShareASecond)
{
    const Clock::time_point start{};
    PollScheduler scheduler(std::vector<int>(100, 60), start);
    std::set<Clock::time_point> times;
    for (size_t i = 0; i < 100; ++i)
        times.insert(scheduler.DueOf(i));
    EXPECT_EQ(times.size(), 100u);
    EXPECT_EQ(*times.rbegin(), start + std::chrono::milliseconds(59400));
}

TEST(PollScheduler, TheEarliestComesFirstAndKeepsItsPhase)
{
    const Clock::time_point start{};
    PollScheduler scheduler({10, 10}, start);
    EXPECT_EQ(scheduler.NextElement(), 0u);
    // Read late (2 s): the next time stays on the grid of its start.
    scheduler.Done(0, start + seconds(2));
    EXPECT_EQ(scheduler.DueOf(0), start + seconds(10));
    EXPECT_EQ(scheduler.NextElement(), 1u);
    EXPECT_EQ(scheduler.NextDue(), start + seconds(5));
    // After an outage of 47 s: the first point of the grid after it.
    scheduler.Done(1, start + seconds(52));
    EXPECT_EQ(scheduler.DueOf(1), start + seconds(55));
    scheduler.Done(0, start + seconds(60));
    EXPECT_EQ(scheduler.DueOf(0), start + seconds(70));
}

TEST(PollScheduler, ASweepReadsEveryElementInOrderAndEachKeepsItsSlot)
{
    const Clock::time_point start{};
    PollScheduler scheduler({60, 60, 300}, start);
    scheduler.Sweep();
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(scheduler.Sweeping());
        EXPECT_EQ(scheduler.NextElement(), i);
        EXPECT_LT(scheduler.NextDue(), start) << "a sweep waits for nothing";
        scheduler.Done(i, start + std::chrono::milliseconds(100 * (i + 1)));
    }
    EXPECT_FALSE(scheduler.Sweeping());
    // The elements at offset 0 were due and move on a whole interval; the
    // second's slot was still ahead and stays.
    EXPECT_EQ(scheduler.DueOf(0), start + seconds(60));
    EXPECT_EQ(scheduler.DueOf(1), start + seconds(30));
    EXPECT_EQ(scheduler.DueOf(2), start + seconds(300));
    EXPECT_EQ(scheduler.NextElement(), 1u);
}
