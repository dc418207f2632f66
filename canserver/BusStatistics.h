#pragma once
// What the bus and the requests on it have done since the start: frames
// received and sent, error frames, bus-state changes, requests forwarded,
// answered and unanswered, the answer time (median and 95th percentile of
// the last 1000 answers), frames a monitor client missed, and the bus load
// over the last 10 s: the bits of every frame on the wire (FrameBitsOnWire)
// against what the bus carries at 20 kbit/s in that time.
//
// The window is a ring of 100 sums of 100 ms each (counted from the start),
// so that its memory is the same at any frame rate: the load is that of the
// current 100 ms and the 99 before it. A frame older than that when it is
// counted adds to the counts but not to the load.
//
// Any thread may count; a snapshot is taken under the same lock. Times come
// from the caller, so that a test can hand in its own.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "can/BusTap.h"
#include "can/CanFrame.h"
#include "platform/Mutex.h"

class BusStatistics final : public BusTap {
public:
    using Clock = std::chrono::steady_clock;

    struct Snapshot {
        uint64_t received = 0;
        uint64_t sent = 0;
        uint64_t errorFrames = 0;
        uint64_t busStateChanges = 0;
        uint64_t requests = 0;
        uint64_t answered = 0;
        uint64_t unanswered = 0;
        uint64_t dropped = 0;
        double busLoadPercent = 0;
        // 0 until an answer was timed.
        double answerMsMedian = 0;
        double answerMsP95 = 0;
        double uptimeSeconds = 0;
        // Every answer time counted since the start: per bound of
        // answerBucketBounds the answers that took at most that long
        // (each counted in its own bucket only, not in those above), and
        // the sum of all of them. Their count is answered.
        std::array<uint64_t, 8> answerBuckets{};
        double answerSecondsSum = 0;
    };

    static constexpr int busBitsPerSecond = 20000;
    static constexpr std::chrono::seconds loadWindow{10};
    static constexpr std::chrono::milliseconds loadInterval{100};
    static constexpr size_t loadIntervals = static_cast<size_t>(loadWindow / loadInterval);
    static constexpr size_t answerTimesKept = 1000;
    // The upper bounds, in seconds, of the answer-time buckets, around the
    // 50 ms reply time-out; a longer answer is in none of them.
    static constexpr std::array<double, 8> answerBucketBounds{0.005, 0.01, 0.02, 0.03, 0.05, 0.1, 0.25, 1};

    explicit BusStatistics(Clock::time_point start = Clock::now());

    void FrameReceived(const CanFrame& frame, Clock::time_point when);
    void FrameSent(const CanFrame& frame, Clock::time_point when);
    // As a tap of the bus: frames counted at the steady clock's now.
    void FrameSeen(const CanFrame& frame, bool sent, WallTime when) override;
    void ErrorFrameSeen() override;
    void BusStateChanged() override;
    void RequestForwarded();
    void RequestAnswered(std::chrono::microseconds answerTime);
    void RequestUnanswered();
    void FramesDropped(uint64_t count);

    Snapshot Take(Clock::time_point now);

    // The monitor port's statistics line, without the brackets:
    // "statistics rx=N tx=N errors=N busload=PERCENT requests=N answered=N
    // unanswered=N answer_ms_median=X answer_ms_p95=Y dropped=N uptime=SECONDS".
    static std::string Line(const Snapshot& snapshot);

private:
    // The interval a time falls in, counted from the start (negative before).
    int64_t IntervalOf(Clock::time_point when) const;
    static size_t SlotOf(int64_t interval);
    void AddToLoad(const CanFrame& frame, Clock::time_point when) REQUIRES(lock);
    // Moves the window on to end with that interval: the intervals it
    // leaves behind are emptied for the ones to come.
    void MoveWindowTo(int64_t interval) REQUIRES(lock);

    const Clock::time_point start;
    Mutex lock;
    Snapshot counts GUARDED_BY(lock);
    // The bits per interval; interval n is at n modulo loadIntervals.
    std::array<uint64_t, loadIntervals> intervalBits GUARDED_BY(lock){};
    int64_t newestInterval GUARDED_BY(lock) = 0;
    uint64_t windowBits GUARDED_BY(lock) = 0;
    // The last answer times, oldest overwritten first.
    std::vector<double> answerMs GUARDED_BY(lock);
    size_t nextAnswer GUARDED_BY(lock) = 0;
};
