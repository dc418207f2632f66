// thermgate's HTTP server on loopback.
//
// MetricsRequests: GET /metrics back to back on one keep-alive connection,
// each sent right after the previous reply, in simulation: the rate one
// scraper gets, and the time of one request. Counters: requests_per_s;
// median_us and p99_us of the requests.
//
// CachedValue: GET /api/v1/controllers/0x180/elements/AUSSENTEMP?max_age=60
// back to back on one keep-alive connection, in simulation, after one read
// on the bus filled the cache: every answer comes from the cache (checked),
// by way of the server's worker. Counters: median_us and p99_us (goal: p99
// under 1000).
//
// StreamsAgainstMonitors: thermgate on the virtual network adapter, the
// adapter pacing frames at 1000 per second; its processor time over 10 s,
// once with no client, once with 8 streams of GET /api/v1/frames and once
// with 8 raw clients of the monitor port, each read as it comes by one
// thread of the bench's own. Counters, in percent of one core scaled to
// 1000 frames/s by the rate thermgate counted: cpu_percent_without,
// cpu_percent_8_streams, cpu_percent_8_monitors, ratio (streams / monitors,
// goal within 1.5); for the streams: sent (per stream), delivered_min
// (the least one stream got), dropped (thermgate's count), unaccounted
// (8 x sent - delivered - dropped, meant to be 0).
//
// ConnectionMemory: thermgate's resident memory in simulation with no
// connection, with 16 keep-alive connections that each made a request, and
// with 16 streams of the bus open. Counters: rss_kb_none, rss_kb_16_keepalive,
// rss_kb_16_streams.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchCounters.h"
#include "support/EstablishedPort.h"
#include "support/HttpPeer.h"
#include "support/LoopbackSocket.h"
#include "support/ProcessCpu.h"
#include "support/ProcessMemory.h"
#include "support/ProgramUnderTest.h"
#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// An unasked frame, as the bus carries plenty of.
const std::string floodLine = "t30276100FA000C0032\r";
// A frame that tells a new client that frames flow to it.
const std::string markLine = "t7FE100\r";

std::unique_ptr<ProgramUnderTest> StartThermgate(benchmark::State& state, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--port", "0", "--http-port", "0"});
    auto program = std::make_unique<ProgramUnderTest>(THERMGATE_BIN, args);
    if (!program->Start() || !program->WaitForOutput("http established: ", 60000) || !program->IsRunning()) {
        state.SkipWithError(("thermgate did not come up: " + program->Output()).c_str());
        return nullptr;
    }
    return program;
}

uint16_t HttpPortOf(const ProgramUnderTest& program)
{
    return EstablishedPort(program.Output(), "http established: ");
}

// Requests back to back on one keep-alive connection: the microseconds of
// each, or an empty list when one failed or its body lacked `holds`.
std::vector<double> BackToBack(benchmark::State& state, uint16_t port, const std::string& path,
                               const std::string& holds)
{
    std::vector<double> samples;
    HttpPeer peer;
    if (!peer.Connect(port))
        return samples;
    const std::string request = HttpPeer::Get(path);
    for (auto _ : state) {
        const Clock::time_point sent = Clock::now();
        HttpReply reply;
        if (!peer.Send(request) || !peer.ReadReply(reply) || reply.status != 200 ||
            reply.body.find(holds) == std::string::npos)
            return {};
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    return samples;
}

void BM_MetricsRequests(benchmark::State& state)
{
    const std::unique_ptr<ProgramUnderTest> server = StartThermgate(state, {"simulation"});
    if (!server)
        return;
    const Clock::time_point start = Clock::now();
    const std::vector<double> samples = BackToBack(state, HttpPortOf(*server), "/metrics", "thermgate_");
    if (samples.empty()) {
        state.SkipWithError("a request failed");
        return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["requests_per_s"] = static_cast<double>(samples.size()) / seconds;
    ReportLatency(state, samples, "us", 99);
}
BENCHMARK(BM_MetricsRequests)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_CachedValue(benchmark::State& state)
{
    const std::unique_ptr<ProgramUnderTest> server = StartThermgate(state, {"simulation"});
    if (!server)
        return;
    const std::string path = "/api/v1/controllers/0x180/elements/AUSSENTEMP";
    HttpReply filled;
    if (!HttpPeer::Fetch(HttpPortOf(*server), path, filled) || filled.status != 200) {
        state.SkipWithError("the read on the bus failed");
        return;
    }
    const std::vector<double> samples =
        BackToBack(state, HttpPortOf(*server), path + "?max_age=60", "\"source\": \"cache\"");
    if (samples.empty()) {
        state.SkipWithError("a request failed or was not answered from the cache");
        return;
    }
    ReportLatency(state, samples, "us", 99);
}
BENCHMARK(BM_CachedValue)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// A client of the bench's own that only counts the frames that come: on a
// stream of the bus each event's "\nid: " line, on the monitor port each
// "< frame ".
class FrameCounter {
public:
    FrameCounter() = default;
    ~FrameCounter()
    {
        if (fd >= 0)
            close(fd);
    }
    FrameCounter(const FrameCounter&) = delete;
    FrameCounter& operator=(const FrameCounter&) = delete;

    // A stream of GET /api/v1/frames, once its first keep-alive came.
    bool OpenStream(uint16_t port)
    {
        marker = "\nid: ";
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        return Connect(port) && SendText(HttpPeer::Get("/api/v1/frames")) && Await(": keep-alive", 1, deadline);
    }
    // A raw client of the monitor port, its hand-shake done.
    bool OpenMonitor(uint16_t port)
    {
        marker = "< frame ";
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        return Connect(port) && Await("< hi >", 1, deadline) && SendText("< open can0 >< rawmode >") &&
               Await("< ok >", 2, deadline);
    }

    // One read of what is there; false when the connection ended.
    bool ReadSome()
    {
        char bytes[65536];
        const ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (got > 0)
            Count(std::string(bytes, static_cast<size_t>(got)));
        return true;
    }

    int Fd() const { return fd; }
    long Frames() const { return frames.load(); }

private:
    bool Connect(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = LoopbackAddress(port);
        return fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    bool SendText(const std::string& text)
    {
        return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Reads until the text came count times (before any frame is counted).
    bool Await(const std::string& wanted, int count, Clock::time_point deadline)
    {
        std::string seen;
        for (;;) {
            int found = 0;
            for (size_t at = seen.find(wanted); at != std::string::npos; at = seen.find(wanted, at + 1))
                ++found;
            if (found >= count)
                return true;
            pollfd entry{fd, POLLIN, 0};
            char bytes[4096];
            if (poll(&entry, 1, MsLeft(deadline)) <= 0)
                return false;
            const ssize_t got = recv(fd, bytes, sizeof bytes, 0);
            if (got <= 0)
                return false;
            seen.append(bytes, static_cast<size_t>(got));
        }
    }
    // Counts the markers; keeps what may be the start of one cut by the read.
    void Count(const std::string& bytes)
    {
        tail += bytes;
        long found = 0;
        size_t at = 0;
        while ((at = tail.find(marker, at)) != std::string::npos) {
            ++found;
            at += marker.size();
        }
        const size_t last = tail.rfind(marker);
        const size_t keepFrom = tail.size() >= marker.size() ? tail.size() - marker.size() + 1 : 0;
        tail.erase(0, last != std::string::npos ? std::max(last + marker.size(), keepFrom) : keepFrom);
        frames += found;
    }

    int fd = -1;
    std::string marker;
    std::string tail;
    std::atomic<long> frames{0};
};

// One thread that reads every client as its frames come, until destroyed.
class CounterReaders {
public:
    explicit CounterReaders(std::vector<FrameCounter*> clients)
        : stopEvent(eventfd(0, EFD_CLOEXEC))
        , thread([this, clients] { Run(clients); })
    {}
    ~CounterReaders()
    {
        uint64_t one = 1;
        ssize_t ignored = write(stopEvent, &one, sizeof one);
        (void)ignored;
        thread.join();
        close(stopEvent);
    }
    CounterReaders(const CounterReaders&) = delete;
    CounterReaders& operator=(const CounterReaders&) = delete;

private:
    void Run(std::vector<FrameCounter*> clients)
    {
        for (;;) {
            std::vector<pollfd> entries{{stopEvent, POLLIN, 0}};
            for (FrameCounter* client : clients)
                entries.push_back({client->Fd(), POLLIN, 0});
            if (poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR)
                return;
            if (entries[0].revents != 0)
                return;
            for (size_t i = clients.size(); i-- > 0;)
                if (entries[i + 1].revents != 0 && !clients[i]->ReadSome())
                    clients.erase(clients.begin() + static_cast<long>(i));
        }
    }

    int stopEvent;
    std::thread thread;
};

// Sends the mark until every client has had a frame: frames flow to each.
bool WaitForFrames(VirtualTcpAdapter& adapter, const std::vector<std::unique_ptr<FrameCounter>>& clients)
{
    for (int tries = 0; tries < 10; ++tries) {
        adapter.Inject(markLine);
        const bool all = WaitUntil(
            [&] {
                for (const auto& client : clients)
                    if (client->Frames() == 0)
                        return false;
                return true;
            },
            3000, 5);
        if (all)
            return true;
    }
    return false;
}

struct CpuAtRate {
    double percentPer1000 = -1;
    double seconds = 0;
};

// thermgate's share of a core over 10 s of 1000 frames/s, scaled by the rate
// it counted, once it has received all `frames`.
CpuAtRate CpuAt1000(ProgramUnderTest& program, VirtualTcpAdapter& adapter, uint16_t port, int frames)
{
    CpuAtRate result;
    const double start = HttpPeer::Metric(port, "thermgate_frames_received_total");
    adapter.InjectPaced(std::vector<std::string>(static_cast<size_t>(frames), floodLine), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = HttpPeer::Metric(port, "thermgate_frames_received_total");
    const CpuUse use = MeasureCpuUse(program.Pid(), std::chrono::seconds(10));
    const double after = HttpPeer::Metric(port, "thermgate_frames_received_total");
    if (!WaitUntil([&] { return HttpPeer::Metric(port, "thermgate_frames_received_total") >= start + frames; }, 60000,
                   50))
        return result;
    if (start < 0 || after <= before || use.cpuSeconds < 0 || use.wallSeconds <= 0)
        return result;
    result.seconds = use.wallSeconds;
    result.percentPer1000 = use.Percent() * 1000 / ((after - before) / use.wallSeconds);
    return result;
}

void BM_StreamsAgainstMonitors(benchmark::State& state)
{
    constexpr int clientCount = 8;
    constexpr int frames = 11000;
    for (auto _ : state) {
        VirtualControllers bus;
        bus.Add(0x180, {{0x000C, 0x0045}});
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        VirtualTcpAdapter adapter{bus};
        if (!adapter.Start()) {
            state.SkipWithError("the virtual adapter did not start");
            return;
        }
        const std::unique_ptr<ProgramUnderTest> program =
            StartThermgate(state, {"--monitor-port", "0", adapter.Address()});
        if (!program)
            return;
        const uint16_t port = HttpPortOf(*program);
        const uint16_t monitorPort = EstablishedPort(program->Output(), "monitor established: ");
        const CpuAtRate without = CpuAt1000(*program, adapter, port, frames);

        CpuAtRate streamsCpu;
        long deliveredMin = -1;
        double dropped = -1;
        {
            std::vector<std::unique_ptr<FrameCounter>> streams;
            for (int i = 0; i < clientCount; ++i) {
                streams.push_back(std::make_unique<FrameCounter>());
                if (!streams.back()->OpenStream(port)) {
                    state.SkipWithError("a stream did not open");
                    return;
                }
            }
            std::vector<FrameCounter*> clients;
            for (const auto& stream : streams)
                clients.push_back(stream.get());
            CounterReaders readers(clients);
            if (!WaitForFrames(adapter, streams)) {
                state.SkipWithError("a stream got no frames");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::vector<long> before;
            for (const auto& stream : streams)
                before.push_back(stream->Frames());
            const double droppedBefore = HttpPeer::Metric(port, "thermgate_frames_dropped_total");
            streamsCpu = CpuAt1000(*program, adapter, port, frames);
            // Until every stream has all, or the drop count holds still.
            double droppedNow = -1;
            WaitUntil(
                [&] {
                    long total = 0;
                    for (size_t i = 0; i < streams.size(); ++i)
                        total += streams[i]->Frames() - before[i];
                    const double count = HttpPeer::Metric(port, "thermgate_frames_dropped_total");
                    const bool settled = count == droppedNow;
                    droppedNow = count;
                    return total >= static_cast<long>(clientCount) * frames || (settled && total > 0);
                },
                30000, 200);
            dropped = droppedNow - droppedBefore;
            long delivered = 0;
            for (size_t i = 0; i < streams.size(); ++i) {
                const long got = streams[i]->Frames() - before[i];
                delivered += got;
                deliveredMin = deliveredMin < 0 ? got : std::min(deliveredMin, got);
            }
            state.counters["unaccounted"] = static_cast<double>(clientCount) * frames - delivered - dropped;
        }

        CpuAtRate monitorsCpu;
        {
            std::vector<std::unique_ptr<FrameCounter>> monitors;
            for (int i = 0; i < clientCount; ++i) {
                monitors.push_back(std::make_unique<FrameCounter>());
                if (!monitors.back()->OpenMonitor(monitorPort)) {
                    state.SkipWithError("a monitor client's hand-shake failed");
                    return;
                }
            }
            std::vector<FrameCounter*> clients;
            for (const auto& monitor : monitors)
                clients.push_back(monitor.get());
            CounterReaders readers(clients);
            if (!WaitForFrames(adapter, monitors)) {
                state.SkipWithError("a monitor client got no frames");
                return;
            }
            monitorsCpu = CpuAt1000(*program, adapter, port, frames);
        }
        if (without.percentPer1000 < 0 || streamsCpu.percentPer1000 < 0 || monitorsCpu.percentPer1000 < 0) {
            state.SkipWithError("the flood's processor time could not be measured");
            return;
        }
        state.SetIterationTime(without.seconds + streamsCpu.seconds + monitorsCpu.seconds);
        state.counters["cpu_percent_without"] = without.percentPer1000;
        state.counters["cpu_percent_8_streams"] = streamsCpu.percentPer1000;
        state.counters["cpu_percent_8_monitors"] = monitorsCpu.percentPer1000;
        state.counters["ratio"] = streamsCpu.percentPer1000 / monitorsCpu.percentPer1000;
        state.counters["sent"] = frames;
        state.counters["delivered_min"] = static_cast<double>(deliveredMin);
        state.counters["dropped"] = dropped;
    }
}
BENCHMARK(BM_StreamsAgainstMonitors)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The resident memory once it holds still a moment after the change.
long SettledResidentKb(pid_t pid)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return ResidentKilobytes(pid);
}

void BM_ConnectionMemory(benchmark::State& state)
{
    constexpr int connections = 16;
    for (auto _ : state) {
        const std::unique_ptr<ProgramUnderTest> program = StartThermgate(state, {"simulation"});
        if (!program)
            return;
        const uint16_t port = HttpPortOf(*program);
        const long none = SettledResidentKb(program->Pid());
        long keepAlive = -1;
        {
            std::vector<std::unique_ptr<HttpPeer>> peers;
            for (int i = 0; i < connections; ++i) {
                peers.push_back(std::make_unique<HttpPeer>());
                HttpReply reply;
                if (!peers.back()->Connect(port) || !peers.back()->Send(HttpPeer::Get("/api/v1/values")) ||
                    !peers.back()->ReadReply(reply) || reply.status != 200) {
                    state.SkipWithError("a keep-alive connection was not served");
                    return;
                }
            }
            keepAlive = SettledResidentKb(program->Pid());
        }
        // Until the server has let the connections go.
        WaitUntil(
            [&] {
                HttpReply reply;
                return HttpPeer::Fetch(port, "/api/v1/info", reply) &&
                       reply.body.find("\"http\": 1}") != std::string::npos;
            },
            30000, 20);
        long streams = -1;
        {
            std::vector<std::unique_ptr<FrameCounter>> counters;
            for (int i = 0; i < connections; ++i) {
                counters.push_back(std::make_unique<FrameCounter>());
                if (!counters.back()->OpenStream(port)) {
                    state.SkipWithError("a stream did not open");
                    return;
                }
            }
            // Each has had its first bytes: all 16 are held (no other can ask).
            streams = SettledResidentKb(program->Pid());
        }
        state.SetIterationTime(1);
        state.counters["rss_kb_none"] = static_cast<double>(none);
        state.counters["rss_kb_16_keepalive"] = static_cast<double>(keepAlive);
        state.counters["rss_kb_16_streams"] = static_cast<double>(streams);
    }
}
BENCHMARK(BM_ConnectionMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
