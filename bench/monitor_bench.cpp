// thermgate's monitor port (socketcand raw mode) on the virtual network
// adapter, with raw clients of the bench's own: each does the hand-shake
// ("< open can0 >", "< rawmode >") and then only counts the frames that
// arrive, on one reading thread for all of them, so that the client side
// costs little next to thermgate.
//
// BM_MonitorThroughput/0: the adapter writes a burst of 20000 frames at
// once to the receive thread while one client reads; /N: the adapter paces
// max(20000, N) frames at N per second (batches every 10 ms). Counters:
// frames_per_second, what the client received per second from the flood's
// start to its last frame; frames_received; dropped, the frames thermgate
// dropped for it (its queue holds 4096; from the statistics line);
// adapter_frames_per_second, the rate at which the adapter's frames came in,
// by thermgate's rx count (asked every 5 ms, so coarse for the burst).
// BM_MonitorCpu: processor time of thermgate over 10 s of a bus at 1000
// frames/s (paced by the adapter), once without a monitor client and once
// with one raw client reading. Counters, in percent of one core and scaled
// to 1000 frames/s by the rate thermgate counted in the window:
// cpu_percent_per_1000fps (with the client), cpu_percent_without_monitor;
// frames_per_second, the rate with the client; dropped (should be 0).
// BM_MonitorStall/N: a raw client with a 4 KB receive buffer stops reading
// while the adapter paces frames at N per second (180: 15 s of a busy bus,
// 2700 frames; 1000: 10000 frames, more than its queue holds), then reads
// again without a word. Counters: sent, delivered, dropped (from the
// statistics line), unaccounted (sent - delivered - dropped, meant to be 0),
// resident_mb (thermgate's highest VmRSS seen), max_gap_ms (the longest
// silence while frames were still owed, from the moment it reads again;
// meant to stay under 100), catch_up_ms (from reading again to the last
// frame owed).
// BM_MonitorBurst: the adapter writes 200000 frames at once while a raw
// client reads, and nothing else asks the port anything until the client has
// them all or has heard nothing for 1 s. Counters: sent, delivered, dropped,
// unaccounted, resident_mb, max_gap_ms (the longest silence while frames
// were owed).
// BM_ReadLatencyWithMonitors: the forwarded read's added latency, as
// BM_BusReadLatency (bus_bench) measures it: the median of a read's round
// trip through thermgate, 60 ms pause before each, minus the adapter's own
// median round trip. Blocks of 25 reads alternate between no monitor client
// and 8 raw clients attached and reading (each read shows them two frames),
// 200 reads each. Counters: added_median_ms_without, added_median_ms_with_8,
// ratio (with / without; meant to stay within 1.10), median_ms_without,
// median_ms_with_8, adapter_median_ms, missed_reads, monitor_frames_min
// (what the slowest client of each block got, summed over the blocks: 2 per
// read, 400, when none was missed).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "GatewayBench.h"
#include "support/EstablishedPort.h"
#include "support/LoopbackSocket.h"
#include "support/MonitorClient.h"
#include "support/ProcessCpu.h"
#include "support/ProcessMemory.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

using Clock = BenchClock;

// The ASCII adapter's line of an 11-bit frame: "t", id, length, data.
std::string AdapterLine(const std::string& id, const std::string& data)
{
    return "t" + id + std::to_string(data.size() / 2) + data + "\r";
}

// An unasked frame, as the bus carries plenty of.
const std::string floodLine = AdapterLine("302", "6100FA000C0032");
// The frame that tells a new client's frames flow (its hold after the
// rawmode's ok is over).
const std::string markLine = AdapterLine("7FE", "00");

// A monitor client in raw mode that counts the frames it gets and keeps no
// more of them than a possibly split marker.
class RawMonitor {
public:
    RawMonitor() = default;
    ~RawMonitor() { Close(); }
    RawMonitor(const RawMonitor&) = delete;
    RawMonitor& operator=(const RawMonitor&) = delete;

    // Connects and does the hand-shake; false when the server refused or
    // did not answer in time.
    bool Open(uint16_t port, int receiveBuffer = 0)
    {
        Close();
        raw = false;
        text.clear();
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && receiveBuffer > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const sockaddr_in address = LoopbackAddress(port);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return false;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        if (!ReadUntil("< hi >", 1, deadline))
            return false;
        const std::string open = "< open can0 >< rawmode >";
        if (send(fd, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size()))
            return false;
        text.clear();
        if (!ReadUntil("< ok >", 2, deadline))
            return false;
        text.erase(0, text.rfind("< ok >") + 6);
        raw = true;
        Count();
        return true;
    }

    // One read of what is there (after poll said so); false when the
    // connection ended.
    bool ReadSome()
    {
        char bytes[65536];
        const ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (got > 0) {
            text.append(bytes, static_cast<size_t>(got));
            if (raw)
                Count();
        }
        return true;
    }

    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    int Fd() const { return fd; }
    uint64_t Frames() const { return frames; }
    uint64_t MarksSeen() const { return marks; }
    // When the last frame arrived.
    Clock::time_point LastFrameAt() const { return Clock::time_point(Clock::duration(lastFrameAt.load())); }
    // The longest time between two reads that brought frames, counted from
    // from on (a read that brings frames after it ends the first gap). Set
    // before the reading thread starts.
    void MeasureGapsFrom(Clock::time_point from)
    {
        lastFrameAt = from.time_since_epoch().count();
        longestGap = 0;
    }
    double LongestGapMs() const
    {
        return std::chrono::duration<double, std::milli>(Clock::duration(longestGap.load())).count();
    }

private:
    bool ReadUntil(const std::string& wanted, size_t count, Clock::time_point deadline)
    {
        for (;;) {
            size_t found = 0;
            for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1))
                ++found;
            if (found >= count)
                return true;
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, MsLeft(deadline)) <= 0 || !ReadSome())
                return false;
        }
    }

    // Counts the frames in the text and keeps only what may be the start
    // of a marker split by the read.
    void Count()
    {
        static const std::string frame = "< frame ";
        static const std::string mark = "< frame 7FE ";
        uint64_t newFrames = 0;
        size_t keepFrom = text.size() >= frame.size() ? text.size() - frame.size() + 1 : 0;
        for (size_t at = text.find(frame); at != std::string::npos; at = text.find(frame, at + frame.size())) {
            // Its id is still cut off: counted when the rest came.
            if (at + mark.size() > text.size()) {
                keepFrom = at;
                break;
            }
            ++newFrames;
            if (text.compare(at, mark.size(), mark) == 0)
                ++marks;
        }
        text.erase(0, keepFrom);
        if (newFrames > 0) {
            frames += newFrames;
            const Clock::duration::rep now = Clock::now().time_since_epoch().count();
            longestGap = std::max(longestGap.load(), now - lastFrameAt.load());
            lastFrameAt = now;
        }
    }

    int fd = -1;
    bool raw = false;  // the hand-shake is done: frames are counted
    std::string text;
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> marks{0};
    std::atomic<Clock::duration::rep> lastFrameAt{0};
    std::atomic<Clock::duration::rep> longestGap{0};
};

// One thread that reads every client as its frames come, until stopped.
class MonitorReaders {
public:
    explicit MonitorReaders(std::vector<RawMonitor*> clients)
        : stopEvent(eventfd(0, EFD_CLOEXEC))
        , thread([this, clients] { Run(clients); })
    {}
    ~MonitorReaders() { Stop(); }
    MonitorReaders(const MonitorReaders&) = delete;
    MonitorReaders& operator=(const MonitorReaders&) = delete;

    void Stop()
    {
        if (thread.joinable()) {
            uint64_t one = 1;
            ssize_t ignored = write(stopEvent, &one, sizeof one);
            (void)ignored;
            thread.join();
        }
        if (stopEvent >= 0)
            close(stopEvent);
        stopEvent = -1;
    }

private:
    void Run(std::vector<RawMonitor*> clients)
    {
        for (;;) {
            std::vector<pollfd> entries{{stopEvent, POLLIN, 0}};
            for (RawMonitor* client : clients)
                entries.push_back({client->Fd(), POLLIN, 0});
            if (poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR)
                return;
            if (entries[0].revents != 0)
                return;
            for (size_t i = clients.size(); i-- > 0;) {
                if (entries[i + 1].revents != 0 && !clients[i]->ReadSome())
                    clients.erase(clients.begin() + static_cast<long>(i));
            }
        }
    }

    int stopEvent;
    std::thread thread;
};

// One field of a statistics line asked for now, on a connection of its own;
// -1 when it could not be had.
long StatisticsField(uint16_t port, const std::string& field)
{
    MonitorClient asker;
    if (!asker.Connect(port) || !asker.Send("< statistics >") || !asker.ReadUntil(" >", 30000, 2))
        return -1;
    std::smatch match;
    const std::string& text = asker.Received();
    if (!std::regex_search(text, match, std::regex(" " + field + "=([0-9]+)")))
        return -1;
    return std::stol(match[1]);
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// thermgate on the virtual network adapter with its monitor port on a free
// port; 0 when it did not come up (the reason is set).
uint16_t StartWithMonitor(benchmark::State& state, Gateway<VirtualTcpAdapter>& gateway)
{
    if (!gateway.Start({"--monitor-port", "0"}) || !gateway.program->WaitForOutput("monitor established: ", 30000)) {
        state.SkipWithError(("thermgate did not come up with a monitor port: " + gateway.Output()).c_str());
        return 0;
    }
    return EstablishedPort(gateway.Output(), "monitor established: ");
}

// Sends the mark until the client has seen it: its frames flow now.
bool WaitForFrames(Gateway<VirtualTcpAdapter>& gateway, const RawMonitor& client)
{
    const uint64_t before = client.MarksSeen();
    gateway.adapter.Inject(markLine);
    return WaitUntil([&] { return client.MarksSeen() > before; }, 30000, 5);
}

void BM_MonitorThroughput(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const int floodFrames = std::max(20000, rate);
    for (auto _ : state) {
        Gateway<VirtualTcpAdapter> gateway;
        const uint16_t port = StartWithMonitor(state, gateway);
        if (port == 0)
            return;
        RawMonitor client;
        if (!client.Open(port)) {
            state.SkipWithError("the monitor client's hand-shake failed");
            return;
        }
        MonitorReaders reader({&client});
        const long rxBefore = StatisticsField(port, "rx");
        const long droppedBefore = StatisticsField(port, "dropped");
        if (!WaitForFrames(gateway, client) || rxBefore < 0 || droppedBefore < 0) {
            state.SkipWithError("the monitor client got no frames");
            return;
        }
        const uint64_t framesBefore = client.Frames();
        const std::vector<std::string> lines(static_cast<size_t>(floodFrames), floodLine);
        std::string burst;
        if (rate == 0) {
            burst.reserve(floodLine.size() * lines.size());
            for (const std::string& line : lines)
                burst += line;
        }

        const Clock::time_point start = Clock::now();
        if (rate == 0)
            gateway.adapter.Inject(burst);
        else
            gateway.adapter.InjectPaced(lines, rate);
        // The mark's frame came in before the flood.
        const bool allIn =
            WaitUntil([&] { return StatisticsField(port, "rx") >= rxBefore + 1 + floodFrames; }, 60000, 5);
        const double inSeconds = SecondsSince(start);
        long dropped = 0;
        const bool allOut = WaitUntil(
            [&] {
                dropped = StatisticsField(port, "dropped") - droppedBefore;
                return client.Frames() - framesBefore + static_cast<uint64_t>(dropped) >=
                       static_cast<uint64_t>(floodFrames);
            },
            60000, 20);
        reader.Stop();
        if (!allIn || !allOut) {
            state.SkipWithError("the flood did not get through to the client");
            return;
        }
        const uint64_t received = client.Frames() - framesBefore;
        const double clientSeconds = std::chrono::duration<double>(client.LastFrameAt() - start).count();
        state.SetIterationTime(clientSeconds);
        state.counters["frames_per_second"] = clientSeconds > 0 ? static_cast<double>(received) / clientSeconds : 0;
        state.counters["frames_received"] = static_cast<double>(received);
        state.counters["dropped"] = static_cast<double>(dropped);
        state.counters["adapter_frames_per_second"] = floodFrames / inSeconds;
    }
}
BENCHMARK(BM_MonitorThroughput)
    ->Arg(0)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct CpuAtRate {
    double percentPer1000 = -1;
    double framesPerSecond = 0;
    long dropped = 0;
    double seconds = 0;  // the window's
};

// thermgate's processor time over 10 s while the adapter paces frames at
// 1000/s, scaled to exactly that rate by what thermgate counted meanwhile.
CpuAtRate MeasureCpuAtRate(Gateway<VirtualTcpAdapter>& gateway, uint16_t port)
{
    constexpr int rate = 1000;
    constexpr auto window = std::chrono::seconds(10);
    // Half a second of lead-in before the window and some left after it.
    constexpr int frames = rate * 11;
    CpuAtRate result;
    const long rxStart = StatisticsField(port, "rx");
    const long droppedStart = StatisticsField(port, "dropped");
    gateway.adapter.InjectPaced(std::vector<std::string>(frames, floodLine), rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rxBefore = StatisticsField(port, "rx");
    const CpuUse use = MeasureCpuUse(gateway.program->Pid(), window);
    const long rxAfter = StatisticsField(port, "rx");
    // The rest of the frames, before anything else is measured.
    const bool allIn = WaitUntil([&] { return StatisticsField(port, "rx") >= rxStart + frames; }, 60000, 50);
    if (!allIn || rxStart < 0 || rxBefore < 0 || rxAfter <= rxBefore || use.cpuSeconds < 0 || use.wallSeconds <= 0)
        return result;
    result.seconds = use.wallSeconds;
    result.framesPerSecond = static_cast<double>(rxAfter - rxBefore) / use.wallSeconds;
    result.percentPer1000 = use.Percent() * rate / result.framesPerSecond;
    result.dropped = StatisticsField(port, "dropped") - droppedStart;
    return result;
}

void BM_MonitorCpu(benchmark::State& state)
{
    for (auto _ : state) {
        Gateway<VirtualTcpAdapter> gateway;
        const uint16_t port = StartWithMonitor(state, gateway);
        if (port == 0)
            return;
        const CpuAtRate without = MeasureCpuAtRate(gateway, port);
        RawMonitor client;
        if (!client.Open(port)) {
            state.SkipWithError("the monitor client's hand-shake failed");
            return;
        }
        MonitorReaders reader({&client});
        if (!WaitForFrames(gateway, client)) {
            state.SkipWithError("the monitor client got no frames");
            return;
        }
        const CpuAtRate with = MeasureCpuAtRate(gateway, port);
        reader.Stop();
        if (without.percentPer1000 < 0 || with.percentPer1000 < 0) {
            state.SkipWithError("the flood's processor time could not be measured");
            return;
        }
        state.SetIterationTime(without.seconds + with.seconds);
        state.counters["cpu_percent_per_1000fps"] = with.percentPer1000;
        state.counters["cpu_percent_without_monitor"] = without.percentPer1000;
        state.counters["frames_per_second"] = with.framesPerSecond;
        state.counters["dropped"] = static_cast<double>(with.dropped);
    }
}
BENCHMARK(BM_MonitorCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

double ResidentMb(Gateway<VirtualTcpAdapter>& gateway)
{
    return ResidentKilobytes(gateway.program->Pid()) / 1024.0;
}

// The dropped count once it holds still (two answers alike), as a change
// since before; -1 when it could not be had.
long SettledDropped(uint16_t port, long before)
{
    long dropped = -1;
    const bool settled = WaitUntil(
        [&] {
            const long now = StatisticsField(port, "dropped");
            const bool same = now == dropped;
            dropped = now;
            return same && now >= 0;
        },
        30000, 5);
    return settled ? dropped - before : -1;
}

void BM_MonitorStall(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const int sent = rate >= 1000 ? 10000 : rate * 15;
    for (auto _ : state) {
        Gateway<VirtualTcpAdapter> gateway;
        const uint16_t port = StartWithMonitor(state, gateway);
        if (port == 0)
            return;
        RawMonitor client;
        if (!client.Open(port, 4096)) {
            state.SkipWithError("the monitor client's hand-shake failed");
            return;
        }
        const long rxBefore = StatisticsField(port, "rx");
        const long droppedBefore = StatisticsField(port, "dropped");
        double residentMb = ResidentMb(gateway);
        gateway.adapter.InjectPaced(std::vector<std::string>(static_cast<size_t>(sent), floodLine), rate);
        const bool allIn = WaitUntil(
            [&] {
                residentMb = std::max(residentMb, ResidentMb(gateway));
                return StatisticsField(port, "rx") >= rxBefore + sent;
            },
            120000, 50);
        const long dropped = SettledDropped(port, droppedBefore);
        if (!allIn || rxBefore < 0 || droppedBefore < 0 || dropped < 0) {
            state.SkipWithError("the frames did not come in");
            return;
        }
        // Reading again; nothing else touches the monitor port until the
        // frames owed are in or the time is up.
        const uint64_t owed = static_cast<uint64_t>(sent - dropped);
        const Clock::time_point resumed = Clock::now();
        client.MeasureGapsFrom(resumed);
        MonitorReaders reader({&client});
        WaitUntil(
            [&] {
                residentMb = std::max(residentMb, ResidentMb(gateway));
                return client.Frames() >= owed;
            },
            60000, 5);
        reader.Stop();
        // Frames still owed at the end: the silence since the last one counts.
        double longestGapMs = client.LongestGapMs();
        if (client.Frames() < owed)
            longestGapMs = std::max(
                longestGapMs, std::chrono::duration<double, std::milli>(Clock::now() - client.LastFrameAt()).count());
        const long droppedAfter = SettledDropped(port, droppedBefore);
        const double catchUpMs = std::chrono::duration<double, std::milli>(client.LastFrameAt() - resumed).count();
        state.SetIterationTime(catchUpMs / 1000.0);
        state.counters["sent"] = sent;
        state.counters["delivered"] = static_cast<double>(client.Frames());
        state.counters["dropped"] = static_cast<double>(droppedAfter);
        state.counters["unaccounted"] = sent - static_cast<double>(client.Frames()) - static_cast<double>(droppedAfter);
        state.counters["resident_mb"] = residentMb;
        state.counters["max_gap_ms"] = longestGapMs;
        state.counters["catch_up_ms"] = catchUpMs;
    }
}
BENCHMARK(BM_MonitorStall)->Arg(180)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MonitorBurst(benchmark::State& state)
{
    constexpr int sent = 200000;
    for (auto _ : state) {
        Gateway<VirtualTcpAdapter> gateway;
        const uint16_t port = StartWithMonitor(state, gateway);
        if (port == 0)
            return;
        RawMonitor client;
        if (!client.Open(port)) {
            state.SkipWithError("the monitor client's hand-shake failed");
            return;
        }
        const long rxBefore = StatisticsField(port, "rx");
        const long droppedBefore = StatisticsField(port, "dropped");
        MonitorReaders reader({&client});
        if (!WaitForFrames(gateway, client) || rxBefore < 0 || droppedBefore < 0) {
            state.SkipWithError("the monitor client got no frames");
            return;
        }
        const uint64_t framesBefore = client.Frames();
        std::string burst;
        burst.reserve(floodLine.size() * sent);
        for (int i = 0; i < sent; ++i)
            burst += floodLine;
        double residentMb = ResidentMb(gateway);
        const Clock::time_point start = Clock::now();
        client.MeasureGapsFrom(start);
        gateway.adapter.Inject(burst);
        // Nothing else touches the monitor port until the client has every
        // frame or has heard nothing for a second.
        WaitUntil(
            [&] {
                residentMb = std::max(residentMb, ResidentMb(gateway));
                const Clock::time_point now = Clock::now();
                return client.Frames() - framesBefore >= static_cast<uint64_t>(sent) ||
                       (now - start > std::chrono::seconds(1) && now - client.LastFrameAt() > std::chrono::seconds(1));
            },
            120000, 5);
        const double delivered = static_cast<double>(client.Frames() - framesBefore);
        double longestGapMs = client.LongestGapMs();
        const bool allIn = WaitUntil([&] { return StatisticsField(port, "rx") >= rxBefore + 1 + sent; }, 120000, 20);
        const long dropped = SettledDropped(port, droppedBefore);
        reader.Stop();
        if (!allIn || dropped < 0) {
            state.SkipWithError("the burst did not come in");
            return;
        }
        // Frames still owed at the end: the silence since the last one counts.
        if (delivered + static_cast<double>(dropped) < sent)
            longestGapMs = std::max(
                longestGapMs, std::chrono::duration<double, std::milli>(Clock::now() - client.LastFrameAt()).count());
        state.SetIterationTime(std::chrono::duration<double>(client.LastFrameAt() - start).count());
        state.counters["sent"] = sent;
        state.counters["delivered"] = delivered;
        state.counters["dropped"] = static_cast<double>(dropped);
        state.counters["unaccounted"] = sent - delivered - static_cast<double>(dropped);
        state.counters["resident_mb"] = residentMb;
        state.counters["max_gap_ms"] = longestGapMs;
    }
}
BENCHMARK(BM_MonitorBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int monitorClients = 8;
constexpr int blockReads = 25;
constexpr int blocks = 8;  // per side

void BM_ReadLatencyWithMonitors(benchmark::State& state)
{
    for (auto _ : state) {
        Gateway<VirtualTcpAdapter> gateway;
        const uint16_t port = StartWithMonitor(state, gateway);
        if (port == 0)
            return;
        std::vector<double> without;
        std::vector<double> with;
        int missed = 0;
        double timed = 0;
        uint64_t framesMin = 0;
        auto runBlock = [&](std::vector<double>& samples) {
            for (int i = 0; i < blockReads; ++i) {
                std::this_thread::sleep_for(exchangePause);
                const double ms = gateway.Exchange();
                if (ms < 0) {
                    ++missed;
                    continue;
                }
                samples.push_back(ms);
                timed += ms;
            }
        };
        // The order alternates, so that a drift of the machine's load
        // falls on both sides alike.
        for (int block = 0; block < 2 * blocks; ++block) {
            if ((block + block / 2) % 2 == 0) {
                runBlock(without);
                continue;
            }
            std::vector<std::unique_ptr<RawMonitor>> clients;
            std::vector<RawMonitor*> reading;
            for (int k = 0; k < monitorClients; ++k) {
                clients.push_back(std::make_unique<RawMonitor>());
                // The places of the last block's clients free up as the
                // server sees them leave.
                if (!WaitUntil([&] { return clients.back()->Open(port); }, 30000, 20)) {
                    state.SkipWithError("a monitor client's hand-shake failed");
                    return;
                }
                reading.push_back(clients.back().get());
            }
            MonitorReaders reader(reading);
            runBlock(with);
            // The block's last answer reached every client before it
            // counts.
            WaitUntil(
                [&] {
                    return std::all_of(clients.begin(), clients.end(),
                                       [](const auto& client) { return client->Frames() >= 2 * blockReads; });
                },
                5000, 5);
            reader.Stop();
            uint64_t least = clients.front()->Frames();
            for (const auto& client : clients)
                least = std::min(least, client->Frames());
            framesMin += least;
        }
        state.SetIterationTime(timed / 1000.0);
        const std::vector<double> adapterSamples = AdapterRoundTrips<VirtualTcpAdapter>(200, exchangePause);
        if (without.empty() || with.empty() || adapterSamples.empty()) {
            state.SkipWithError(("no answers from thermgate or the adapter: " + gateway.Output()).c_str());
            return;
        }
        const double adapterMedian = Median(adapterSamples);
        const double addedWithout = Median(without) - adapterMedian;
        const double addedWith = Median(with) - adapterMedian;
        state.counters["added_median_ms_without"] = addedWithout;
        state.counters["added_median_ms_with_8"] = addedWith;
        state.counters["ratio"] = addedWithout > 0 ? addedWith / addedWithout : 0;
        state.counters["median_ms_without"] = Median(without);
        state.counters["median_ms_with_8"] = Median(with);
        state.counters["adapter_median_ms"] = adapterMedian;
        state.counters["missed_reads"] = missed;
        state.counters["monitor_frames_min"] = static_cast<double>(framesMin);
    }
}
BENCHMARK(BM_ReadLatencyWithMonitors)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
