// thermgate-mqtt between a real broker (mosquitto on a free loopback port)
// and thermgate.
//
// BM_Bridge100ElementsAt60s: 100 elements of controller 0x180 and two
// energy counter pairs (WAERMEERTRAG_HEIZ_SUM on 0x180 and on 0x301), each
// read every 60 s; thermgate on the tests' virtual network adapter, whose
// wire shows every bus request with its time. After the start (every element
// read once) and one interval, for one interval (the window):
//   publishes_per_min     what the broker received from the bridge (its log)
//   bus_requests_per_min  frames thermgate sent on the wire
//   bridge_requests_per_min  the bridge's own count over its whole run
//   wakeups_*, cpu_percent   of the bridge (ThreadWakeups.h), with a
//                            reference that blocks (ref_*)
// and, the steady state the bridge must keep (the benchmark fails when it
// does not):
//   reads_per_element_per_interval_min/max  of each plain element in the
//       window: exactly 1
//   shortest_read_gap_s  between two reads of a plain element over the
//       whole run: at least the interval (0.1 s spared for the path)
//   pair_requests_per_poll_min/max  of every poll of a pair after the start
//       but one: exactly 3 (MWh, kWh, MWh)
//   pair_requests_rollover_poll  of the poll of 0x301's pair during which
//       the kWh part rolled over into the MWh part: exactly 4 (the kWh part
//       read again)
// The run takes about two and a half minutes.
//
// BM_BridgeMinutesAfterTheSweep/<elements>/<display>: 10, 100 and 1000
// plain elements at 60 s on the virtual adapter; minutes counted from the
// start's first read: the bridge's reads on the wire in the minute of the
// start's sweep (sweep_minute: every element once) and in the two after it
// (first_minute, second_minute: the configured rate within 5 %, or the
// benchmark fails). With display 1, a virtual display (0x301) reads every
// third element every 5 s on the bus and the bridge takes the frames from
// thermgate's monitor port: the displayed elements' reads by the bridge in
// those two minutes (displayed_first_minute, displayed_second_minute: 0)
// and the others' (others_first_minute, others_second_minute: their
// configured rate, others_per_min, within 5 %), or the benchmark fails.
// wakeups_*, cpu_percent: of the bridge in the second minute after the
// sweep. About three and a half minutes each.
//
// BM_BridgeIdleBetweenPolls: one element read once an hour, thermgate in
// simulation: the bridge between two polls, for 10 s.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ThreadWakeups.h"
#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"
#include "support/BridgeElements.h"
#include "support/EstablishedPort.h"
#include "support/LoopbackSocket.h"
#include "support/ProgramUnderTest.h"
#include "support/VirtualDisplay.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int intervalSeconds = 60;
constexpr uint16_t plainController = 0x180;
constexpr uint16_t rolloverController = 0x301;
constexpr uint16_t kwhIndex = 0x0930;
constexpr uint16_t mwhIndex = 0x0931;
// The rollover controller answers this late: time for the benchmark to turn
// its counter over between the bridge's two reads of the MWh part.
constexpr int rolloverAnswerMs = 500;

// count element indices of the table, each the first row of its index; none
// of the counter parts or the controllers' software elements.
std::vector<uint16_t> PlainIndices(size_t count)
{
    std::vector<uint16_t> indices;
    for (int row = 0; row < ElsterTableSize && indices.size() < count; ++row) {
        const uint16_t index = ElsterTable[row].index;
        if (ElementRow(index) != row || index == 0x000B || index == 0x0199 || index == 0x019A || index == kwhIndex ||
            index == mwhIndex)
            continue;
        indices.push_back(index);
    }
    return indices;
}

// A request of thermgate on the wire: "t6807" then receiver and type in two
// bytes, 0xFA and the index.
struct WireRequest {
    uint16_t controller = 0;
    int type = -1;
    uint16_t index = 0;
};

bool ParseRequest(const std::string& line, WireRequest& request)
{
    if (line.size() < 15 || line.compare(0, 5, "t6807") != 0 || line.compare(9, 2, "FA") != 0)
        return false;
    const unsigned long first = std::stoul(line.substr(5, 2), nullptr, 16);
    const unsigned long second = std::stoul(line.substr(7, 2), nullptr, 16);
    request.controller = static_cast<uint16_t>((first >> 4) * 128 + (second & 0x7F));
    request.type = static_cast<int>(first & 0x0F);
    request.index = static_cast<uint16_t>(std::stoul(line.substr(11, 4), nullptr, 16));
    return true;
}

struct Rig {
    std::filesystem::path folder;
    std::unique_ptr<ProgramUnderTest> broker;
    std::unique_ptr<ProgramUnderTest> server;
    std::unique_ptr<ProgramUnderTest> bridge;
    std::string failure;

    ~Rig() { std::filesystem::remove_all(folder); }

    // The broker logs every message it receives; thermgate serves the
    // given device (after --port 0 and the options); the bridge reads the
    // [[element]] tables. With monitor, thermgate has a monitor port and
    // the bridge takes the bus from it.
    bool Start(const std::vector<std::string>& device, const std::string& elements, bool monitor = false)
    {
        folder = std::filesystem::temp_directory_path() / ("mqtt_bench." + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const uint16_t brokerPort = FreeLoopbackPort();
        const std::string brokerConfig = (folder / "mosquitto.conf").string();
        std::ofstream(brokerConfig) << "listener " << brokerPort << " 127.0.0.1\nallow_anonymous true\n"
                                    << "persistence false\nlog_dest stderr\nlog_type all\n";
        broker = std::make_unique<ProgramUnderTest>(MOSQUITTO_BIN, std::vector<std::string>{"-c", brokerConfig});
        if (!broker->Start() || !broker->WaitForOutput(" running", 60000)) {
            failure = "mosquitto did not start: " + broker->Output();
            return false;
        }
        std::vector<std::string> args = {"--port", "0"};
        if (monitor)
            args.insert(args.end(), {"--monitor-port", "0"});
        args.insert(args.end(), device.begin(), device.end());
        server = std::make_unique<ProgramUnderTest>(THERMGATE_BIN, args);
        if (!server->Start() || !server->WaitForOutput("server established: ", 60000) ||
            (monitor && !server->WaitForOutput("monitor established: ", 60000))) {
            failure = "thermgate did not start: " + server->Output();
            return false;
        }
        const std::string monitorLine =
            monitor
                ? "monitor_port = " + std::to_string(EstablishedPort(server->Output(), "monitor established: ")) + "\n"
                : std::string();
        const std::string config = (folder / "mqtt.toml").string();
        std::ofstream(config) << "gateway = \"bench\"\n[server]\nport = " << EstablishedPort(server->Output()) << "\n"
                              << monitorLine << "[mqtt]\nport = " << brokerPort << "\n"
                              << elements;
        bridge = std::make_unique<ProgramUnderTest>(THERMGATE_MQTT_BIN, std::vector<std::string>{"--config", config});
        if (!bridge->Start() || !bridge->WaitForOutput("connected to MQTT broker", 60000)) {
            failure = "thermgate-mqtt did not start: " + bridge->Output();
            return false;
        }
        return true;
    }

    // Messages the broker received from the bridge so far.
    size_t Publishes() const { return broker->CountOf("Received PUBLISH from thermgate-bench "); }

    // Ends the bridge; the requests it counted, or -1.
    long StopBridge()
    {
        const std::string marker = "stopping after ";
        if (!bridge->SendSignal(SIGTERM) || bridge->WaitForExit(60000) != 0)
            return -1;
        const std::string output = bridge->Output();
        const size_t at = output.find(marker);
        return at == std::string::npos ? -1 : std::stol(output.substr(at + marker.size()));
    }
};

// The reads of a counter pair, poll by poll: runs of reads of its parts
// with no other request between (the bridge has one request outstanding at
// a time), each with the time of its first.
struct Poll {
    Clock::time_point start;
    int requests = 0;
};

std::vector<Poll> PairPolls(const std::vector<AsciiAdapterProtocol::FrameEvent>& events, uint16_t controller)
{
    std::vector<Poll> polls;
    bool inPoll = false;
    for (const AsciiAdapterProtocol::FrameEvent& event : events) {
        WireRequest request;
        const bool part = ParseRequest(event.line, request) && request.type == 1 && request.controller == controller &&
                          (request.index == kwhIndex || request.index == mwhIndex);
        if (part && !inPoll)
            polls.push_back(Poll{event.received, 0});
        if (part)
            ++polls.back().requests;
        inPoll = part;
    }
    return polls;
}

void BM_Bridge100ElementsAt60s(benchmark::State& state)
{
    for (auto _ : state) {
        const std::vector<uint16_t> indices = PlainIndices(100);
        VirtualControllers bus;
        std::map<uint16_t, uint16_t> values;
        for (uint16_t index : indices)
            values[index] = 100;
        values[kwhIndex] = 500;
        values[mwhIndex] = 3;
        bus.Add(plainController, values);
        bus.Add(rolloverController, {{kwhIndex, 998}, {mwhIndex, 7}});
        bus.SetAnswerDelay(rolloverController, rolloverAnswerMs);
        // Its device id identifies the installation at thermgate's start.
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        VirtualTcpAdapter adapter(bus);
        if (!adapter.Start()) {
            state.SkipWithError("the virtual adapter did not start");
            return;
        }

        std::string elements;
        for (uint16_t index : indices)
            elements += "[[element]]\ncontroller = " + std::to_string(plainController) +
                        "\nelement = " + std::to_string(index) + "\ninterval = " + std::to_string(intervalSeconds) +
                        "\n";
        for (uint16_t controller : {plainController, rolloverController})
            elements += "[[element]]\ncontroller = " + std::to_string(controller) +
                        "\nelement = \"WAERMEERTRAG_HEIZ_SUM\"\ninterval = " + std::to_string(intervalSeconds) + "\n";

        Rig rig;
        if (!rig.Start({"--reply-timeout", "5000", adapter.Address()}, elements)) {
            state.SkipWithError(rig.failure.c_str());
            return;
        }
        const Clock::time_point started = Clock::now();
        // The start's reads end with the last pair of the configuration.
        if (!WaitUntil([&] { return bus.ReadCount(rolloverController, mwhIndex) >= 2; }, 120000, 20)) {
            state.SkipWithError("the bridge did not read every element at its start");
            return;
        }
        const Clock::time_point startRead = Clock::now();

        // From a minute on: at the next poll of 0x301's pair, while its
        // first read of the MWh part is answered, 7 MWh 998 kWh go on to
        // 8 MWh 0 kWh.
        std::atomic<bool> ending{false};
        Clock::time_point rolloverArmed{};
        std::thread rollover([&] {
            std::this_thread::sleep_until(started + std::chrono::seconds(intervalSeconds + 10));
            rolloverArmed = Clock::now();
            const int before = bus.ReadCount(rolloverController, mwhIndex);
            if (WaitUntil([&] { return ending || bus.ReadCount(rolloverController, mwhIndex) > before; }, 120000, 10) &&
                !ending) {
                bus.SetElement(rolloverController, kwhIndex, 0);
                bus.SetElement(rolloverController, mwhIndex, 8);
            }
        });
        // No return from here until the thread is joined.

        // The window: one interval after the first.
        std::this_thread::sleep_until(started + std::chrono::seconds(intervalSeconds + 5));
        const size_t publishesBefore = rig.Publishes();
        const size_t framesBefore = adapter.FrameLines().size();
        const Clock::time_point windowStart = Clock::now();
        ReportIdleWakeups(state, rig.bridge->Pid(), std::chrono::seconds(intervalSeconds));
        const Clock::time_point windowEnd = Clock::now();
        const double windowMinutes = std::chrono::duration<double>(windowEnd - windowStart).count() / 60;
        const size_t publishes = rig.Publishes() - publishesBefore;
        const size_t frames = adapter.FrameLines().size() - framesBefore;
        // Past the window, so that the last read of every element lies an
        // interval and more after the start's.
        std::this_thread::sleep_until(started + std::chrono::seconds(2 * intervalSeconds + 20));
        ending = true;
        rollover.join();
        const long requests = rig.StopBridge();
        const double runMinutes = std::chrono::duration<double>(Clock::now() - started).count() / 60;
        const std::vector<AsciiAdapterProtocol::FrameEvent> events = adapter.FrameEvents();

        // Each plain element: its reads in the window, and the shortest time
        // between two of its reads.
        std::map<uint16_t, std::vector<Clock::time_point>> reads;
        for (const AsciiAdapterProtocol::FrameEvent& event : events) {
            WireRequest request;
            if (ParseRequest(event.line, request) && request.type == 1 && request.controller == plainController &&
                values.count(request.index) && request.index != kwhIndex && request.index != mwhIndex)
                reads[request.index].push_back(event.received);
        }
        int fewest = 1000, most = 0;
        Clock::duration shortestGap = Clock::duration::max();
        for (uint16_t index : indices) {
            const std::vector<Clock::time_point>& times = reads[index];
            if (times.empty() || times.back() <= startRead) {
                state.SkipWithError("an element was not read again after the start");
                return;
            }
            const int count = static_cast<int>(std::count_if(
                times.begin(), times.end(), [&](Clock::time_point at) { return at >= windowStart && at < windowEnd; }));
            fewest = std::min(fewest, count);
            most = std::max(most, count);
            for (size_t i = 1; i < times.size(); ++i)
                shortestGap = std::min(shortestGap, times[i] - times[i - 1]);
        }

        // The pairs' polls after the start's; the rollover poll is the
        // first of 0x301 once the turn was armed.
        int pairFewest = 1000, pairMost = 0, rolloverPoll = 0;
        for (uint16_t controller : {plainController, rolloverController}) {
            bool rolled = false;
            for (const Poll& poll : PairPolls(events, controller)) {
                if (poll.start <= startRead)
                    continue;
                if (controller == rolloverController && !rolled && poll.start >= rolloverArmed) {
                    rolled = true;
                    rolloverPoll = poll.requests;
                    continue;
                }
                pairFewest = std::min(pairFewest, poll.requests);
                pairMost = std::max(pairMost, poll.requests);
            }
        }

        state.counters["publishes_per_min"] = static_cast<double>(publishes) / windowMinutes;
        state.counters["bus_requests_per_min"] = static_cast<double>(frames) / windowMinutes;
        state.counters["bridge_requests_per_min"] = static_cast<double>(requests) / runMinutes;
        state.counters["reads_per_element_per_interval_min"] = fewest;
        state.counters["reads_per_element_per_interval_max"] = most;
        state.counters["shortest_read_gap_s"] = std::chrono::duration<double>(shortestGap).count();
        state.counters["pair_requests_per_poll_min"] = pairFewest;
        state.counters["pair_requests_per_poll_max"] = pairMost;
        state.counters["pair_requests_rollover_poll"] = rolloverPoll;
        if (requests < 0)
            state.SkipWithError("thermgate-mqtt did not report its requests");
        else if (fewest != 1 || most != 1)
            state.SkipWithError("an element was not read exactly once per interval");
        else if (shortestGap < std::chrono::seconds(intervalSeconds) - std::chrono::milliseconds(100))
            state.SkipWithError("an element was read again within its interval");
        else if (pairFewest != 3 || pairMost != 3)
            state.SkipWithError("a counter pair took other than 3 requests (MWh, kWh, MWh)");
        else if (rolloverPoll != 4)
            state.SkipWithError("the rollover poll took other than 4 requests (MWh, kWh, MWh, kWh)");
    }
}
BENCHMARK(BM_Bridge100ElementsAt60s)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BridgeMinutesAfterTheSweep(benchmark::State& state)
{
    for (auto _ : state) {
        const size_t count = static_cast<size_t>(state.range(0));
        const bool withDisplay = state.range(1) != 0;
        const std::vector<uint16_t> indices = PlainIndices(count);
        if (indices.size() != count) {
            state.SkipWithError("the table has too few elements");
            return;
        }
        VirtualControllers bus;
        std::map<uint16_t, uint16_t> values;
        for (uint16_t index : indices)
            values[index] = 100;
        bus.Add(plainController, values);
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        VirtualTcpAdapter adapter(bus);
        if (!adapter.Start()) {
            state.SkipWithError("the virtual adapter did not start");
            return;
        }
        std::string elements;
        for (uint16_t index : indices)
            elements += "[[element]]\ncontroller = " + std::to_string(plainController) +
                        "\nelement = " + std::to_string(index) + "\ninterval = " + std::to_string(intervalSeconds) +
                        "\n";
        // Every third element, spread over the bridge's schedule.
        std::vector<uint16_t> displayed;
        for (size_t i = 0; withDisplay && i < indices.size(); i += 3)
            displayed.push_back(indices[i]);
        const size_t others = count - displayed.size();
        Rig rig;
        if (!rig.Start({"--reply-timeout", "5000", adapter.Address()}, elements, withDisplay)) {
            state.SkipWithError(rig.failure.c_str());
            return;
        }
        VirtualDisplay display(bus, VirtualDisplay::IntoAdapter(adapter),
                               {0x301, plainController, displayed, std::chrono::seconds(5)});
        if (withDisplay)
            display.Start();
        // The reads of the configured elements on the wire, and whether the
        // display reads that element.
        const auto readTimes = [&] {
            std::vector<std::pair<Clock::time_point, bool>> times;
            for (const AsciiAdapterProtocol::FrameEvent& event : adapter.FrameEvents()) {
                WireRequest request;
                if (ParseRequest(event.line, request) && request.type == 1 && request.controller == plainController &&
                    values.count(request.index))
                    times.emplace_back(event.received,
                                       std::find(displayed.begin(), displayed.end(), request.index) != displayed.end());
            }
            return times;
        };
        if (!WaitUntil([&] { return !readTimes().empty(); }, 60000, 20)) {
            state.SkipWithError("the bridge did not read at its start");
            return;
        }
        const Clock::time_point sweep = readTimes().front().first;
        const auto minute = std::chrono::seconds(intervalSeconds);
        if (!WaitUntil([&] { return Clock::now() >= sweep + 2 * minute; }, 180000, 200)) {
            state.SkipWithError("the two minutes did not pass");
            return;
        }
        // The second minute after the sweep's.
        ReportIdleWakeups(state, rig.bridge->Pid(), minute - std::chrono::seconds(1));
        if (!WaitUntil([&] { return Clock::now() >= sweep + 3 * minute + std::chrono::seconds(2); }, 120000, 200)) {
            state.SkipWithError("the three minutes did not pass");
            return;
        }
        const auto times = readTimes();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sweep).count());
        display.Stop();
        rig.StopBridge();
        size_t inMinute[3] = {0, 0, 0};
        size_t displayedIn[3] = {0, 0, 0};
        for (const auto& [at, isDisplayed] : times) {
            const auto since = at - sweep;
            if (since < Clock::duration::zero() || since >= 3 * minute)
                continue;
            ++inMinute[since / minute];
            if (isDisplayed)
                ++displayedIn[since / minute];
        }
        state.counters["sweep_minute"] = static_cast<double>(inMinute[0]);
        state.counters["first_minute"] = static_cast<double>(inMinute[1]);
        state.counters["second_minute"] = static_cast<double>(inMinute[2]);
        state.counters["configured_per_min"] = static_cast<double>(count);
        if (withDisplay) {
            state.counters["displayed_first_minute"] = static_cast<double>(displayedIn[1]);
            state.counters["displayed_second_minute"] = static_cast<double>(displayedIn[2]);
            state.counters["others_first_minute"] = static_cast<double>(inMinute[1] - displayedIn[1]);
            state.counters["others_second_minute"] = static_cast<double>(inMinute[2] - displayedIn[2]);
            state.counters["others_per_min"] = static_cast<double>(others);
            state.counters["display_rounds"] = display.Rounds();
        }
        for (size_t m = 1; m < 3; ++m) {
            const size_t own = inMinute[m] - displayedIn[m];
            if (own * 100 < others * 95 || own * 100 > others * 105)
                state.SkipWithError("a minute after the sweep was off the configured rate by more than 5 %");
            else if (displayedIn[m] != 0)
                state.SkipWithError("the bridge read an element that the display reads");
        }
    }
}
BENCHMARK(BM_BridgeMinutesAfterTheSweep)
    ->ArgNames({"elements", "display"})
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_BridgeIdleBetweenPolls(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        if (!rig.Start({"simulation"}, OutsideTemperatureElement(3600))) {
            state.SkipWithError(rig.failure.c_str());
            return;
        }
        // The first read, the discovery configs after their 2 s, then the
        // server's idle drop of the session.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ReportIdleWakeups(state, rig.bridge->Pid());
    }
}
BENCHMARK(BM_BridgeIdleBetweenPolls)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
