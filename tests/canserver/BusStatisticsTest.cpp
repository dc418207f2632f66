#include "canserver/BusStatistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>
#include "support/VirtualControllers.h"

namespace {

using Clock = BusStatistics::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

CanFrame Frame(uint32_t canId, std::initializer_list<uint8_t> data)
{
    return VirtualControllers::MakeFrame(canId, data);
}

// 111 bits on the wire (see FrameBitsTest), and 53 for the all-zero frame.
const CanFrame answer = Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32});
const CanFrame empty = Frame(0x000, {});

TEST(BusStatistics, TheLoadIsTheLastTenSecondsOfBitsAgainstTwentyKilobits)
{
    const Clock::time_point t0 = Clock::now();
    BusStatistics statistics(t0);
    // 100 answers received and 50 empty frames sent within one second:
    // 100 x 111 + 50 x 53 = 13,750 bits of the 200,000 that 10 s carry.
    for (int i = 0; i < 100; ++i)
        statistics.FrameReceived(answer, t0 + milliseconds(i * 10));
    for (int i = 0; i < 50; ++i)
        statistics.FrameSent(empty, t0 + milliseconds(i * 20));
    BusStatistics::Snapshot s = statistics.Take(t0 + seconds(1));
    EXPECT_EQ(s.received, 100u);
    EXPECT_EQ(s.sent, 50u);
    EXPECT_DOUBLE_EQ(s.busLoadPercent, 6.875);
    // 10.5 s after the start the frames of the first half second are gone:
    // 50 answers and 25 empty frames, 6,875 bits.
    s = statistics.Take(t0 + milliseconds(10495));
    EXPECT_DOUBLE_EQ(s.busLoadPercent, 3.4375);
    // The counts stay.
    EXPECT_EQ(s.received, 100u);
    EXPECT_EQ(s.sent, 50u);
    EXPECT_DOUBLE_EQ(statistics.Take(t0 + seconds(30)).busLoadPercent, 0);
}

// The load window is a ring of 100 ms sums: a frame leaves it when its
// interval is more than 99 intervals behind the current one, whatever the
// time within the interval.
TEST(BusStatistics, TheLoadWindowMovesOnInHundredMillisecondIntervals)
{
    struct Count {
        int ms;
        bool sent;
        const CanFrame* frame;
    };
    struct Look {
        int ms;
        uint64_t bits;  // in the window then
    };
    const struct {
        const char* what;
        std::vector<Count> counts;
        std::vector<Look> looks;  // after the counts, in time order
    } cases[] = {
        {"the two sides of an interval boundary leave one interval apart",
         {{99, false, &answer}, {100, true, &empty}},
         {{200, 164}, {9999, 164}, {10000, 53}, {10099, 53}, {10100, 0}}},
        {"each frame leaves when its interval is 100 behind the current one",
         {{0, false, &answer}, {5000, false, &answer}, {9999, false, &answer}, {10000, true, &empty}},
         {{10000, 2 * 111 + 53}, {14999, 2 * 111 + 53}, {15000, 111 + 53}, {19999, 53}, {20000, 0}}},
        {"a frame counted late goes into its own interval",
         {{5000, false, &answer}, {4950, true, &empty}},
         {{5000, 164}, {14899, 164}, {14900, 111}, {15000, 0}}},
        {"a frame older than the window when counted adds no load",
         {{20000, false, &answer}, {9000, true, &empty}},
         {{20000, 111}}},
        {"after a pause longer than the window the ring starts empty",
         {{0, false, &answer}, {50, false, &answer}, {25000, true, &empty}, {25050, false, &answer}},
         {{25099, 164}, {34999, 164}, {35000, 0}}},
        {"a pause shorter than the window keeps what is still in it",
         {{0, false, &answer}, {9950, false, &answer}, {19000, true, &empty}},
         {{19000, 111 + 53}, {19950, 53}}},
    };
    const double capacityBits = 20000.0 * 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point t0 = Clock::now();
        BusStatistics statistics(t0);
        uint64_t received = 0;
        uint64_t sent = 0;
        for (const Count& count : c.counts) {
            if (count.sent) {
                statistics.FrameSent(*count.frame, t0 + milliseconds(count.ms));
                ++sent;
            } else {
                statistics.FrameReceived(*count.frame, t0 + milliseconds(count.ms));
                ++received;
            }
        }
        for (const Look& look : c.looks) {
            SCOPED_TRACE(look.ms);
            const BusStatistics::Snapshot s = statistics.Take(t0 + milliseconds(look.ms));
            EXPECT_DOUBLE_EQ(s.busLoadPercent, 100.0 * static_cast<double>(look.bits) / capacityBits);
            EXPECT_EQ(s.received, received);
            EXPECT_EQ(s.sent, sent);
        }
    }
}

TEST(BusStatistics, AnswerTimesAreTheLastThousand)
{
    const Clock::time_point t0 = Clock::now();
    BusStatistics statistics(t0);
    EXPECT_EQ(statistics.Take(t0).answerMsMedian, 0);
    // 1..100 ms: median 50, 95th percentile 95 (nearest rank).
    for (int ms = 1; ms <= 100; ++ms)
        statistics.RequestAnswered(milliseconds(ms));
    BusStatistics::Snapshot s = statistics.Take(t0);
    EXPECT_DOUBLE_EQ(s.answerMsMedian, 50);
    EXPECT_DOUBLE_EQ(s.answerMsP95, 95);
    // 1000 answers of 13.4 ms push every earlier one out.
    for (int i = 0; i < 1000; ++i)
        statistics.RequestAnswered(microseconds(13400));
    s = statistics.Take(t0);
    EXPECT_DOUBLE_EQ(s.answerMsMedian, 13.4);
    EXPECT_DOUBLE_EQ(s.answerMsP95, 13.4);
    EXPECT_EQ(s.answered, 1100u);
}

TEST(BusStatistics, AnswerTimesFallIntoTheBucketOfTheirUpperBound)
{
    struct Case {
        microseconds time;
        int bucket;  // -1: beyond the last bound
    };
    const std::vector<Case> cases{
        {microseconds(0), 0},       {microseconds(5000), 0},     {microseconds(5001), 1},
        {microseconds(10000), 1},   {microseconds(19999), 2},    {microseconds(30000), 3},
        {microseconds(49000), 4},   {microseconds(50001), 5},    {microseconds(250000), 6},
        {microseconds(1000000), 7}, {microseconds(1000001), -1}, {microseconds(60000000), -1},
    };
    const Clock::time_point t0 = Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time.count());
        BusStatistics statistics(t0);
        statistics.RequestAnswered(c.time);
        const BusStatistics::Snapshot s = statistics.Take(t0);
        for (int bucket = 0; bucket < static_cast<int>(s.answerBuckets.size()); ++bucket)
            EXPECT_EQ(s.answerBuckets[static_cast<size_t>(bucket)], bucket == c.bucket ? 1u : 0u) << bucket;
        EXPECT_DOUBLE_EQ(s.answerSecondsSum, static_cast<double>(c.time.count()) / 1e6);
    }
    // The sum and the buckets hold every answer, not only the last thousand.
    BusStatistics statistics(t0);
    for (int i = 0; i < 1500; ++i)
        statistics.RequestAnswered(milliseconds(20));
    const BusStatistics::Snapshot s = statistics.Take(t0);
    EXPECT_EQ(s.answerBuckets[2], 1500u);
    EXPECT_NEAR(s.answerSecondsSum, 30.0, 1e-9);
}

TEST(BusStatistics, TheLineNamesEveryCount)
{
    const Clock::time_point t0 = Clock::now();
    BusStatistics statistics(t0);
    statistics.FrameReceived(answer, t0);
    statistics.FrameReceived(answer, t0);
    statistics.FrameSent(empty, t0);
    statistics.ErrorFrameSeen();
    statistics.BusStateChanged();
    for (int i = 0; i < 3; ++i)
        statistics.RequestForwarded();
    statistics.RequestAnswered(microseconds(12500));
    statistics.RequestAnswered(microseconds(14000));
    statistics.RequestUnanswered();
    statistics.FramesDropped(812);
    const BusStatistics::Snapshot s = statistics.Take(t0 + milliseconds(61900));
    EXPECT_EQ(s.busStateChanges, 1u);
    // 2 x 111 + 53 bits went out of the window long ago.
    EXPECT_EQ(BusStatistics::Line(s),
              "statistics rx=2 tx=1 errors=1 busload=0.0 requests=3 answered=2 unanswered=1 "
              "answer_ms_median=12.5 answer_ms_p95=14.0 dropped=812 uptime=61");
}

}  // namespace
