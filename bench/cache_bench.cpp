// The value cache's cost per frame on the receive thread, and its memory at
// the bound.
//
// BM_CacheHear/<elements>: answer frames of that many distinct elements in
// turn (spread over 16 controllers), heard by a cache of the default bound:
// below the bound every frame updates an entry in place, above it every
// frame drops the oldest entry for a new one. The time is per frame; the
// counter entries is what the cache holds at the end.
//
// BM_CacheMemory: the cache filled to its bound with distinct elements and
// then fed 10 times as many: rss_growth_MB (resident memory after, the cache
// still alive, less before), bytes_per_entry, and after_more_MB (the growth
// after the extra frames: the bound holds the memory).
//
// BM_CacheLookup: a look-up of one element in a full cache, ns per look-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

#include "support/ProcessMemory.h"
#include "canserver/ValueCache.h"

namespace {

// The n-th distinct element: an extended-form answer of one of 16
// controllers to a display.
CanFrame AnswerOf(int64_t n)
{
    CanFrame frame;
    frame.Clear();
    frame.canId = static_cast<uint32_t>(0x180 + (n % 16));
    frame.length = 7;
    const auto index = static_cast<uint16_t>(n / 16);
    const uint8_t data[7] = {
        0x62, 0x01, 0xFA, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), 0x00, static_cast<uint8_t>(n)};
    std::memcpy(frame.data, data, sizeof data);
    return frame;
}

void BM_CacheHear(benchmark::State& state)
{
    const int64_t elements = state.range(0);
    std::vector<CanFrame> frames;
    for (int64_t i = 0; i < elements; ++i)
        frames.push_back(AnswerOf(i));
    ValueCache cache;
    const ValueCache::Clock::time_point t0 = ValueCache::Clock::now();
    // One round first, so that the timed frames meet a cache in its steady state.
    for (const CanFrame& frame : frames)
        cache.Hear(frame, t0, WallTime{});
    size_t next = 0;
    for (auto _ : state) {
        cache.FrameSeen(frames[next], false, WallTime{});
        if (++next == frames.size())
            next = 0;
    }
    state.counters["entries"] = static_cast<double>(cache.Size());
}
BENCHMARK(BM_CacheHear)->Arg(100)->Arg(16384)->Arg(65536);

void BM_CacheMemory(benchmark::State& state)
{
    const auto bound = static_cast<int64_t>(ValueCache::defaultCapacity);
    for (auto _ : state) {
        malloc_trim(0);
        const long before = OwnStatusKilobytes("VmRSS:");
        auto cache = std::make_unique<ValueCache>();
        const ValueCache::Clock::time_point t0 = ValueCache::Clock::now();
        for (int64_t i = 0; i < bound; ++i)
            cache->Hear(AnswerOf(i), t0, WallTime{});
        const long full = OwnStatusKilobytes("VmRSS:");
        for (int64_t i = bound; i < 11 * bound; ++i)
            cache->Hear(AnswerOf(i), t0, WallTime{});
        const long after = OwnStatusKilobytes("VmRSS:");
        if (before < 0 || full < 0 || after < 0) {
            state.SkipWithError("the resident memory could not be read");
            return;
        }
        state.counters["rss_growth_MB"] = static_cast<double>(full - before) * 1024 / 1e6;
        state.counters["bytes_per_entry"] = static_cast<double>(full - before) * 1024 / static_cast<double>(bound);
        state.counters["after_more_MB"] = static_cast<double>(after - before) * 1024 / 1e6;
        state.counters["entries"] = static_cast<double>(cache->Size());
        benchmark::DoNotOptimize(cache);
    }
}
BENCHMARK(BM_CacheMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CacheLookup(benchmark::State& state)
{
    ValueCache cache;
    const ValueCache::Clock::time_point t0 = ValueCache::Clock::now();
    const auto bound = static_cast<int64_t>(ValueCache::defaultCapacity);
    for (int64_t i = 0; i < bound; ++i)
        cache.Hear(AnswerOf(i), t0, WallTime{});
    int64_t n = 0;
    for (auto _ : state) {
        const auto found = cache.Lookup(static_cast<uint16_t>(0x180 + n % 16), static_cast<uint16_t>(n / 16 % 1024));
        benchmark::DoNotOptimize(found);
        n += 7;
    }
}
BENCHMARK(BM_CacheLookup);

}  // namespace

BENCHMARK_MAIN();
