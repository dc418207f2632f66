// The poll schedule: spread within each interval, at least an interval
// between two reads of an element, the configured rate after a sweep.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(PollScheduler, TheEarliestComesFirst)
{
    const Clock::time_point start{};
    PollScheduler scheduler({10, 10}, start);
    EXPECT_EQ(scheduler.NextElement(), 0u);
    EXPECT_EQ(scheduler.NextDue(), start);
    scheduler.Done(0, start, start);
    EXPECT_EQ(scheduler.DueOf(0), start + seconds(10));
    EXPECT_EQ(scheduler.NextElement(), 1u);
    EXPECT_EQ(scheduler.NextDue(), start + seconds(5));
}

// A read that came late, or took long, is never followed by one less than
// an interval after its end; a little late moves the grid, later keeps it.
TEST(PollScheduler, AReadIsFollowedOneIntervalAfterItsEndAtTheEarliest)
{
    using std::chrono::milliseconds;
    struct Case {
        milliseconds late;
        milliseconds took;
        milliseconds next;  // after the slot at 0
    } cases[] = {
        {milliseconds(0), milliseconds(0), milliseconds(60000)},
        {milliseconds(1), milliseconds(0), milliseconds(60001)},
        {milliseconds(0), milliseconds(50), milliseconds(60050)},
        {milliseconds(0), milliseconds(5000), milliseconds(65000)},
        {milliseconds(3000), milliseconds(0), milliseconds(63000)},
        {milliseconds(3001), milliseconds(0), milliseconds(120000)},
        {milliseconds(47000), milliseconds(0), milliseconds(120000)},
        {milliseconds(47000), milliseconds(13500), milliseconds(180000)},
        {milliseconds(60000), milliseconds(0), milliseconds(120000)},
        {milliseconds(61000), milliseconds(0), milliseconds(180000)},
    };
    for (const Case& c : cases) {
        const Clock::time_point start{};
        PollScheduler scheduler({60}, start);
        const Clock::time_point ended = start + c.late + c.took;
        scheduler.Done(0, start + c.late, ended);
        EXPECT_EQ(scheduler.DueOf(0) - start, c.next) << c.late.count() << " ms late, " << c.took.count() << " ms long";
        EXPECT_GE(scheduler.DueOf(0) - ended, seconds(60))
            << c.late.count() << " ms late, " << c.took.count() << " ms long";
    }
}

TEST(PollScheduler, ASweepReadsEveryElementInOrderAndLaysTheGridFromItsStart)
{
    const Clock::time_point start{};
    PollScheduler scheduler({60, 60, 60, 300}, start);
    // A reconnect at 100 s: the grid starts again there.
    const Clock::time_point sweep = start + seconds(100);
    scheduler.Sweep(sweep);
    const Clock::duration readAt[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(100),
                                      std::chrono::milliseconds(45000), std::chrono::milliseconds(45100)};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(scheduler.Sweeping());
        EXPECT_EQ(scheduler.NextElement(), i);
        EXPECT_LT(scheduler.NextDue(), start) << "a sweep waits for nothing";
        scheduler.Done(i, sweep + readAt[i], sweep + readAt[i]);
    }
    EXPECT_FALSE(scheduler.Sweeping());
    // Each at its offset one interval after the sweep's start; the third
    // and the fourth, read after their offsets (40 s, 0 s), one interval
    // after their reads.
    EXPECT_EQ(scheduler.DueOf(0), sweep + seconds(60));
    EXPECT_EQ(scheduler.DueOf(1), sweep + seconds(80));
    EXPECT_EQ(scheduler.DueOf(2), sweep + seconds(105));
    EXPECT_EQ(scheduler.DueOf(3), sweep + std::chrono::milliseconds(345100));
    EXPECT_EQ(scheduler.NextElement(), 0u);
}

namespace {

struct Outage {
    Clock::duration from, to;  // the server lost, and back with a sweep
};

// The worker on a given clock: every read takes readTime on the bus, the
// next starts when it is due and the bus is free; no reads during an
// outage, a sweep at its end (the start is an outage that ends at 0).
// Returns the start of every read of each element; those of a sweep in
// sweepReads.
std::vector<std::vector<Clock::duration>> Simulate(const std::vector<int>& intervals, Clock::duration readTime,
                                                   const std::vector<Outage>& outages, Clock::duration until,
                                                   Clock::duration lateEvery = Clock::duration::zero(),
                                                   std::set<std::pair<size_t, Clock::duration>>* sweepReads = nullptr)
{
    const Clock::time_point start{};
    PollScheduler scheduler(intervals, start);
    std::vector<std::vector<Clock::duration>> reads(intervals.size());
    Clock::time_point now = start;
    size_t outage = 0;
    size_t count = 0;
    while (now - start < until) {
        if (outage < outages.size() && now >= start + outages[outage].from) {
            now = std::max(now, start + outages[outage].to);
            scheduler.Sweep(now);
            ++outage;
        }
        Clock::time_point next = std::max(now, scheduler.NextDue());
        if (outage < outages.size() && next >= start + outages[outage].from) {
            now = std::max(now, start + outages[outage].from);
            continue;
        }
        // Now and then a command holds the bus before the read.
        if (lateEvery != Clock::duration::zero() && ++count % 50 == 0)
            next += lateEvery * static_cast<long>(count % 5);
        const size_t element = scheduler.NextElement();
        if (sweepReads && scheduler.Sweeping())
            sweepReads->emplace(element, next - start);
        reads[element].push_back(next - start);
        scheduler.Done(element, next, next + readTime);
        now = next + readTime;
    }
    return reads;
}

size_t ReadsBetween(const std::vector<std::vector<Clock::duration>>& reads, Clock::duration from, Clock::duration to)
{
    size_t count = 0;
    for (const auto& element : reads)
        count += static_cast<size_t>(
            std::count_if(element.begin(), element.end(), [&](Clock::duration at) { return at >= from && at < to; }));
    return count;
}

}  // namespace

// The sweep is the only read of each element in the minute it starts; from
// the next minute on the rate is the configured one, after the start and
// after a reconnect alike.
TEST(PollScheduler, FromTheMinuteAfterASweepTheRateIsTheConfiguredOne)
{
    using std::chrono::milliseconds;
    const Clock::duration reconnect = milliseconds(317300);
    for (size_t elements : {10u, 100u, 500u, 1000u}) {
        const auto reads = Simulate(std::vector<int>(elements, 60), milliseconds(50),
                                    {{seconds(0), seconds(0)}, {seconds(250), reconnect}}, reconnect + seconds(240));
        for (Clock::duration sweep : {Clock::duration::zero(), reconnect}) {
            EXPECT_EQ(ReadsBetween(reads, sweep, sweep + seconds(60)), elements) << elements << " elements";
            for (int minute = 1; minute <= 2; ++minute) {
                const size_t count =
                    ReadsBetween(reads, sweep + seconds(60 * minute), sweep + seconds(60 * (minute + 1)));
                EXPECT_GE(count, elements * 95 / 100) << elements << " elements, minute " << minute;
                EXPECT_LE(count, elements * 105 / 100) << elements << " elements, minute " << minute;
            }
        }
    }
}

// Outside a sweep no element is read twice within its interval: through
// sweeps, reads delayed by commands, and intervals of 60, 300 and 900 s.
TEST(PollScheduler, NoElementIsReadTwiceWithinItsInterval)
{
    std::set<std::pair<size_t, Clock::duration>> sweepReads;
    using std::chrono::milliseconds;
    std::vector<int> intervals;
    for (int i = 0; i < 300; ++i)
        intervals.push_back(i % 3 == 0 ? 60 : i % 3 == 1 ? 300 : 900);
    const auto reads =
        Simulate(intervals, milliseconds(50),
                 {{seconds(0), seconds(0)}, {seconds(1000), seconds(1010)}, {seconds(2700), milliseconds(2750500)}},
                 seconds(7200), milliseconds(900), &sweepReads);
    for (size_t i = 0; i < intervals.size(); ++i) {
        ASSERT_GE(reads[i].size(), 7200u / static_cast<size_t>(intervals[i]) * 9 / 10 - 1) << "element " << i;
        for (size_t r = 1; r < reads[i].size(); ++r) {
            // A sweep after the server's return reads everything at once.
            if (sweepReads.count({i, reads[i][r]}))
                continue;
            ASSERT_GE(reads[i][r] - reads[i][r - 1], seconds(intervals[i]))
                << "element " << i << ", read " << r << " at " << reads[i][r].count();
        }
    }
}

// An element heard on the bus needs no read of the bridge's own for an
// interval after it; heard more often than that, it is never due. A sweep
// passes by what it heard ahead of its turn.
TEST(PollScheduler, AHeardElementIsNextReadOneIntervalAfterItWasHeard)
{
    const Clock::time_point start{};
    PollScheduler scheduler({60, 60, 60}, start);
    scheduler.Sweep(start);
    // The second is heard before the sweep reaches it, the first while it
    // is the sweep's next: the sweep reads the third alone.
    scheduler.Heard(1, start + seconds(1));
    EXPECT_EQ(scheduler.NextElement(), 0u);
    scheduler.Heard(0, start + seconds(2));
    ASSERT_TRUE(scheduler.Sweeping());
    EXPECT_EQ(scheduler.NextElement(), 2u);
    scheduler.Done(2, start + seconds(3), start + seconds(3));
    EXPECT_FALSE(scheduler.Sweeping());
    EXPECT_EQ(scheduler.DueOf(0), start + seconds(62));
    EXPECT_EQ(scheduler.DueOf(1), start + seconds(61));
    EXPECT_EQ(scheduler.DueOf(2), start + seconds(100));

    // Heard every 5 s: its due time keeps moving ahead of the clock.
    for (int at = 5; at <= 600; at += 5) {
        scheduler.Heard(1, start + seconds(at));
        EXPECT_EQ(scheduler.DueOf(1), start + seconds(at + 60));
        EXPECT_NE(scheduler.NextElement(), 1u) << "at " << at << " s";
        const size_t next = scheduler.NextElement();
        if (scheduler.NextDue() <= start + seconds(at))
            scheduler.Done(next, start + seconds(at), start + seconds(at));
    }
    // Heard sooner than an own read made it due: the later time holds.
    scheduler.Done(2, start + seconds(700), start + seconds(700));
    scheduler.Heard(2, start + seconds(701) - seconds(60));
    EXPECT_EQ(scheduler.DueOf(2), start + seconds(760));
}
