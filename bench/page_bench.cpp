// thermgate's page left open as its user leaves it: thermgate on the
// virtual network adapter, a display (0x301) reading 16 elements of the
// boiler (0x180) in turn and writing a set point now and then, 100 frames
// a second with the values moving; the page open in headless Chromium
// (tests/data/page_driver.py, scenario "soak") with the outside temperature
// chosen for the chart, for 10 minutes (THERMGATE_PAGE_SOAK_SECONDS gives
// another run time).
//
// At every minute's worth of frames the driver reads the page's heap (CDP
// Performance.getMetrics), its DOM nodes and its long tasks
// (PerformanceObserver), and the bench thermgate's resident memory; the
// minutes are printed as they come, and at the end what the browser tells
// (long-animation-frame) of each animation frame over 50 ms.
//
// BM_PageLeftOpen/1280: a desktop's window; /390: a phone's width (mobile
// emulation). Counters: heap_mb_first, heap_mb_max, heap_mb_last (goal: under
// 50), nodes_last, longest_task_ms (goal: no task over 50 ms), long_tasks,
// rss_kb_first, rss_kb_max, rss_kb_last.
//
// Needs chromium, chromium-driver and python3-selenium (the test set-up
// installs them); skipped with the reason without them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/AsciiAdapterProtocol.h"
#include "support/EstablishedPort.h"
#include "support/ProcessMemory.h"
#include "support/ProgramUnderTest.h"
#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"

namespace {

int SoakSeconds()
{
    const char* given = std::getenv("THERMGATE_PAGE_SOAK_SECONDS");
    const int seconds = given != nullptr ? std::atoi(given) : 0;
    return seconds > 0 ? seconds : 600;
}

// The display's traffic for the run and some slack: a read and its answer
// each, an element after the other, each value moving; every 50th pair is a
// write of the room set point in its place.
std::vector<std::string> DisplayTraffic(int frames)
{
    static const uint16_t elements[] = {0x0002, 0x0003, 0x0004, 0x0005, 0x0008, 0x000C, 0x000D, 0x000E,
                                        0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0016, 0x0017, 0x0018};
    constexpr int count = sizeof elements / sizeof elements[0];
    std::vector<std::string> lines;
    for (int i = 0; i < frames / 2; ++i) {
        const uint16_t index = elements[i % count];
        const auto value = static_cast<uint16_t>(100 + (i / count) % 80);
        if (i % 50 == 49) {
            lines.push_back(AsciiAdapterProtocol::LineOf(VirtualControllers::MakeWrite(0x301, 0x180, 0x0005, value)));
            lines.push_back(AsciiAdapterProtocol::LineOf(VirtualControllers::MakeRead(0x301, 0x180, 0x0005)));
            continue;
        }
        lines.push_back(AsciiAdapterProtocol::LineOf(VirtualControllers::MakeRead(0x301, 0x180, index)));
        lines.push_back(AsciiAdapterProtocol::LineOf(VirtualControllers::MakeAnswer(0x180, 0x301, index, value)));
    }
    return lines;
}

// "key=value" words of a driver's line.
std::map<std::string, double> Fields(const std::string& line)
{
    std::map<std::string, double> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos)
            fields[word.substr(0, equals)] = std::atof(word.c_str() + equals + 1);
    }
    return fields;
}

// The line of the output that begins with marker; empty when none.
std::string LineOf(const std::string& output, const std::string& marker)
{
    const size_t at = output.find(marker);
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

void BM_PageLeftOpen(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int seconds = SoakSeconds();
    const std::string driverPath = std::string(TEST_DATA_DIR) + "/page_driver.py";
    const std::string tools = std::string(TEST_DATA_DIR) + "/../../tools";
    for (auto _ : state) {
        ProgramUnderTest probe("/usr/bin/python3", {driverPath, tools, "probe", "0"});
        if (!probe.Start() || probe.WaitForExit(60000) != 0) {
            state.SkipWithError(("no browser to drive: " + probe.Output()).c_str());
            return;
        }
        VirtualControllers bus;
        bus.Add(0x180, {{0x000C, 0x0045}, {0x0005, 0x00C8}});
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        VirtualTcpAdapter adapter(bus);
        if (!adapter.Start()) {
            state.SkipWithError("the virtual adapter did not start");
            return;
        }
        ProgramUnderTest server(THERMGATE_BIN,
                                {"--port", "0", "--http-port", "0", "--http-bind", "127.0.0.1", adapter.Address()});
        if (!server.Start() || !server.WaitForOutput("http established: ", 60000)) {
            state.SkipWithError(("thermgate did not come up: " + server.Output()).c_str());
            return;
        }
        const uint16_t port = EstablishedPort(server.Output(), "http established: ");
        ProgramUnderTest driver("/usr/bin/python3", {driverPath, tools, "soak", std::to_string(port),
                                                     std::to_string(seconds), std::to_string(width)});
        if (!driver.Start() || !driver.WaitForOutput("READY\n", 240000)) {
            state.SkipWithError(("the page did not open: " + driver.Output()).c_str());
            return;
        }
        adapter.InjectPaced(DisplayTraffic(100 * (seconds + 240)), 100);
        std::vector<long> rss;
        std::vector<std::map<std::string, double>> minutes;
        std::printf("width %d: minute  frames  heap_mb  nodes  long_tasks  longest_ms  thermgate_rss_kb\n", width);
        for (int minute = 1; 6000 * (minute - 1) < 100 * seconds; ++minute) {
            const std::string marker = "SAMPLE minute=" + std::to_string(minute) + " ";
            if (!driver.WaitForOutput(marker, 300000)) {
                state.SkipWithError(("the driver stopped: " + driver.Output()).c_str());
                return;
            }
            rss.push_back(ResidentKilobytes(server.Pid()));
            minutes.push_back(Fields(LineOf(driver.Output(), marker)));
            const auto& m = minutes.back();
            std::printf("           %6d  %6.0f  %7.2f  %5.0f  %10.0f  %10.0f  %16ld\n", minute, m.at("frames"),
                        m.at("heap_mb"), m.at("nodes"), m.at("long_tasks"), m.at("longest_ms"), rss.back());
            std::fflush(stdout);
        }
        // A driver that found the page beyond its bounds fails; its figures count all the same.
        const int status = driver.WaitForExit(120000);
        if (status != 0)
            state.SetLabel(LineOf(driver.Output(), "FAIL: "));
        // What the browser told of the frames that took longest.
        std::istringstream lines(driver.Output());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("LONG FRAME ", 0) == 0)
                std::printf("width %d: %s\n", width, line.c_str());
        double heapMax = 0;
        for (const auto& m : minutes)
            heapMax = std::max(heapMax, m.at("heap_mb"));
        state.counters["heap_mb_first"] = minutes.front().at("heap_mb");
        state.counters["heap_mb_max"] = heapMax;
        state.counters["heap_mb_last"] = minutes.back().at("heap_mb");
        state.counters["nodes_last"] = minutes.back().at("nodes");
        state.counters["longest_task_ms"] = minutes.back().at("longest_ms");
        state.counters["long_tasks"] = minutes.back().at("long_tasks");
        state.counters["rss_kb_first"] = static_cast<double>(rss.front());
        state.counters["rss_kb_max"] = static_cast<double>(*std::max_element(rss.begin(), rss.end()));
        state.counters["rss_kb_last"] = static_cast<double>(rss.back());
    }
}
BENCHMARK(BM_PageLeftOpen)->Arg(1280)->Arg(390)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
