#include "canserver/BusStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "can/FrameBits.h"

namespace {

// The value at rank `fraction` (0..1) of the samples, nearest rank.
double Percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    const size_t index = rank == 0 ? 0 : rank - 1;
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

}  // namespace

BusStatistics::BusStatistics(Clock::time_point startTime) : start(startTime)
{}

int64_t BusStatistics::IntervalOf(Clock::time_point when) const
{
    const int64_t sinceStart = std::chrono::duration_cast<std::chrono::nanoseconds>(when - start).count();
    const int64_t length = std::chrono::duration_cast<std::chrono::nanoseconds>(loadInterval).count();
    // Rounded down, also before the start.
    return sinceStart >= 0 ? sinceStart / length : -((-sinceStart + length - 1) / length);
}

size_t BusStatistics::SlotOf(int64_t interval)
{
    constexpr int64_t intervals = static_cast<int64_t>(loadIntervals);
    return static_cast<size_t>(((interval % intervals) + intervals) % intervals);
}

void BusStatistics::MoveWindowTo(int64_t interval)
{
    if (interval <= newestInterval)
        return;
    constexpr int64_t intervals = static_cast<int64_t>(loadIntervals);
    if (interval - newestInterval >= intervals) {
        intervalBits.fill(0);
        windowBits = 0;
    } else {
        for (int64_t passed = newestInterval + 1; passed <= interval; ++passed) {
            uint64_t& bits = intervalBits[SlotOf(passed)];
            windowBits -= bits;
            bits = 0;
        }
    }
    newestInterval = interval;
}

void BusStatistics::AddToLoad(const CanFrame& frame, Clock::time_point when)
{
    const int64_t interval = IntervalOf(when);
    MoveWindowTo(interval);
    // A sent frame may be counted a little after a received one that came
    // later: it goes into its own interval while that is in the window.
    if (interval <= newestInterval - static_cast<int64_t>(loadIntervals))
        return;
    const uint64_t bits = static_cast<uint64_t>(FrameBitsOnWire(frame));
    intervalBits[SlotOf(interval)] += bits;
    windowBits += bits;
}

void BusStatistics::FrameReceived(const CanFrame& frame, Clock::time_point when)
{
    MutexLock guard(lock);
    ++counts.received;
    AddToLoad(frame, when);
}

void BusStatistics::FrameSent(const CanFrame& frame, Clock::time_point when)
{
    MutexLock guard(lock);
    ++counts.sent;
    AddToLoad(frame, when);
}

void BusStatistics::FrameSeen(const CanFrame& frame, bool sent, WallTime)
{
    if (sent)
        FrameSent(frame, Clock::now());
    else
        FrameReceived(frame, Clock::now());
}

void BusStatistics::ErrorFrameSeen()
{
    MutexLock guard(lock);
    ++counts.errorFrames;
}

void BusStatistics::BusStateChanged()
{
    MutexLock guard(lock);
    ++counts.busStateChanges;
}

void BusStatistics::RequestForwarded()
{
    MutexLock guard(lock);
    ++counts.requests;
}

void BusStatistics::RequestAnswered(std::chrono::microseconds answerTime)
{
    MutexLock guard(lock);
    ++counts.answered;
    const double ms = static_cast<double>(answerTime.count()) / 1000.0;
    const double seconds = ms / 1000.0;
    counts.answerSecondsSum += seconds;
    for (size_t bucket = 0; bucket < answerBucketBounds.size(); ++bucket) {
        // In whole microseconds, so that an answer of exactly a bound is in its bucket.
        if (answerTime.count() <= std::llround(answerBucketBounds[bucket] * 1e6)) {
            ++counts.answerBuckets[bucket];
            break;
        }
    }
    if (answerMs.size() < answerTimesKept) {
        answerMs.push_back(ms);
    } else {
        answerMs[nextAnswer] = ms;
        nextAnswer = (nextAnswer + 1) % answerTimesKept;
    }
}

void BusStatistics::RequestUnanswered()
{
    MutexLock guard(lock);
    ++counts.unanswered;
}

void BusStatistics::FramesDropped(uint64_t count)
{
    MutexLock guard(lock);
    counts.dropped += count;
}

BusStatistics::Snapshot BusStatistics::Take(Clock::time_point now)
{
    MutexLock guard(lock);
    MoveWindowTo(IntervalOf(now));
    Snapshot snapshot = counts;
    const double capacity = static_cast<double>(busBitsPerSecond) * static_cast<double>(loadWindow.count());
    snapshot.busLoadPercent = 100.0 * static_cast<double>(windowBits) / capacity;
    snapshot.answerMsMedian = Percentile(answerMs, 0.5);
    snapshot.answerMsP95 = Percentile(answerMs, 0.95);
    snapshot.uptimeSeconds = std::chrono::duration<double>(now - start).count();
    return snapshot;
}

std::string BusStatistics::Line(const Snapshot& s)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "statistics rx=%llu tx=%llu errors=%llu busload=%.1f requests=%llu answered=%llu unanswered=%llu "
                  "answer_ms_median=%.1f answer_ms_p95=%.1f dropped=%llu uptime=%.0f",
                  static_cast<unsigned long long>(s.received), static_cast<unsigned long long>(s.sent),
                  static_cast<unsigned long long>(s.errorFrames), s.busLoadPercent,
                  static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.answered),
                  static_cast<unsigned long long>(s.unanswered), s.answerMsMedian, s.answerMsP95,
                  static_cast<unsigned long long>(s.dropped), std::floor(s.uptimeSeconds));
    return text;
}
