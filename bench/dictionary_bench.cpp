// Throughput of the element lookup and of formatting elements for the trace.
#include "can/CanFrame.h"
#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// One 7-byte extended-form answer per table row, with varied values.
std::vector<CanFrame> TableFrames()
{
    std::vector<CanFrame> frames;
    frames.reserve(ElsterTableSize);
    for (int row = 0; row < ElsterTableSize; ++row) {
        const uint16_t index = ElsterTable[row].index;
        const uint16_t value = static_cast<uint16_t>(row * 37);
        CanFrame frame{};
        frame.canId = 0x180;
        frame.length = 7;
        frame.data[0] = 0x62;
        frame.data[2] = 0xFA;
        frame.data[3] = static_cast<uint8_t>(index >> 8);
        frame.data[4] = static_cast<uint8_t>(index & 0xFF);
        frame.data[5] = static_cast<uint8_t>(value >> 8);
        frame.data[6] = static_cast<uint8_t>(value & 0xFF);
        frames.push_back(frame);
    }
    return frames;
}

void BM_FormatElement(benchmark::State& state)
{
    const std::vector<CanFrame> frames = TableFrames();
    char out[ElementTextSize];
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatElement(frames[next], out));
        benchmark::ClobberMemory();
        if (++next == frames.size())
            next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatElement);

void BM_FormatValuePerType(benchmark::State& state)
{
    const uint8_t type = static_cast<uint8_t>(state.range(0));
    char out[ValueTextSize];
    uint16_t value = 0;
    for (auto _ : state) {
        FormatValue(out, type, value);
        benchmark::DoNotOptimize(out);
        value = static_cast<uint16_t>(value + 0x0101);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatValuePerType)->DenseRange(et_default, et_version);

void BM_ElementRow(benchmark::State& state)
{
    uint16_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ElementRow(index));
        index = static_cast<uint16_t>(index + 7919);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ElementRow);

}  // namespace

BENCHMARK_MAIN();
