// thermgate's stream of the bus over HTTP (GET /api/v1/frames) on the
// virtual network adapter, with a reader of the bench's own that counts the
// events as they come on a thread of its own.
//
// BM_FrameStreamAt1000: the adapter paces 11000 frames at 1000 per second;
// thermgate's processor time is measured over 10 s of it, first with no
// stream open, then with one stream read as fast as it comes. Counters,
// in percent of one core: cpu_percent_without_stream, cpu_percent_with_stream;
// sent, delivered (the events the reader got), dropped (thermgate's count),
// unaccounted (sent - delivered - dropped, meant to be 0).
//
// The idle wake-ups with a stream open: BM_IdleSimulationWithFrameStream in
// idle_bench.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/EstablishedPort.h"
#include "support/HttpPeer.h"
#include "support/ProcessCpu.h"
#include "support/ProgramUnderTest.h"
#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

const std::string floodLine = "t30276100FA000C0032\r";

// One stream, read on a thread of its own: counts the events.
class StreamReader {
public:
    bool Open(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        const std::string request = HttpPeer::Get("/api/v1/frames");
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return false;
        reader = std::thread([this] { Read(); });
        return true;
    }
    ~StreamReader()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
    }
    long Events() const { return events.load(); }

private:
    void Read()
    {
        std::string tail;
        char bytes[65536];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t count = recv(fd, bytes, sizeof bytes, 0);
            if (count <= 0)
                return;
            // Each event has one "\nid: " line; the tail keeps a line cut between reads.
            tail.append(bytes, static_cast<size_t>(count));
            size_t at = 0;
            long found = 0;
            while ((at = tail.find("\nid: ", at)) != std::string::npos) {
                ++found;
                at += 5;
            }
            events += found;
            tail.erase(0, tail.size() > 5 ? tail.size() - 5 : 0);
            if (tail.find("\nid: ") != std::string::npos)
                tail.clear();
        }
    }

    int fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<long> events{0};
    std::thread reader;
};

// thermgate's share of a core over 10 s of 1000 frames/s, and what it received.
double CpuAt1000(ProgramUnderTest& program, VirtualTcpAdapter& adapter, uint16_t port, int frames)
{
    const double start = HttpPeer::Metric(port, "thermgate_frames_received_total");
    adapter.InjectPaced(std::vector<std::string>(static_cast<size_t>(frames), floodLine), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const CpuUse use = MeasureCpuUse(program.Pid(), std::chrono::seconds(10));
    if (!WaitUntil([&] { return HttpPeer::Metric(port, "thermgate_frames_received_total") >= start + frames; }, 60000,
                   50))
        return -1;
    return use.cpuSeconds < 0 ? -1 : use.Percent();
}

void BM_FrameStreamAt1000(benchmark::State& state)
{
    for (auto _ : state) {
        VirtualControllers bus;
        bus.Add(0x180, {{0x000C, 0x0045}});
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        VirtualTcpAdapter adapter{bus};
        if (!adapter.Start()) {
            state.SkipWithError("the virtual adapter did not start");
            return;
        }
        ProgramUnderTest program(THERMGATE_BIN, {"--port", "0", "--http-port", "0", adapter.Address()});
        if (!program.Start() || !program.WaitForOutput("http established: ", 60000)) {
            state.SkipWithError(("thermgate did not come up: " + program.Output()).c_str());
            return;
        }
        const uint16_t port = EstablishedPort(program.Output(), "http established: ");
        constexpr int frames = 11000;
        const double without = CpuAt1000(program, adapter, port, frames);
        StreamReader reader;
        if (!reader.Open(port)) {
            state.SkipWithError("the stream did not open");
            return;
        }
        const double droppedBefore = HttpPeer::Metric(port, "thermgate_frames_dropped_total");
        const double with = CpuAt1000(program, adapter, port, frames);
        WaitUntil([&] { return reader.Events() >= frames; }, 10000, 20);
        const double dropped = HttpPeer::Metric(port, "thermgate_frames_dropped_total") - droppedBefore;
        if (without < 0 || with < 0) {
            state.SkipWithError("the flood's processor time could not be measured");
            return;
        }
        state.SetIterationTime(20);
        state.counters["cpu_percent_without_stream"] = without;
        state.counters["cpu_percent_with_stream"] = with;
        state.counters["sent"] = frames;
        state.counters["delivered"] = static_cast<double>(reader.Events());
        state.counters["dropped"] = dropped;
        state.counters["unaccounted"] = frames - static_cast<double>(reader.Events()) - dropped;
    }
}
BENCHMARK(BM_FrameStreamAt1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
