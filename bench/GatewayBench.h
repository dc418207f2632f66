#pragma once
// thermgate on one of the tests' virtual ASCII adapters (network or serial),
// with a client connected, and the adapter's own round trip for the same read
// talked to directly: what the benchmarks of a forwarded read share.
//
//   Gateway<VirtualTcpAdapter> gateway;
//   if (!gateway.Start()) ...
//   double ms = gateway.Exchange();  // -1: no answer
//   std::vector<double> own = AdapterRoundTrips<VirtualTcpAdapter>(200, exchangePause);
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/EstablishedPort.h"
#include "support/ProgramUnderTest.h"
#include "support/TelegramClient.h"
#include "support/TelegramText.h"
#include "support/VirtualControllers.h"
#include "support/VirtualPtyAdapter.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

using BenchClock = std::chrono::steady_clock;

// A read of element 0x000C at 0x180 from the PC side, as a text line, and
// its answer: 0x180 reports the value 0x0045.
inline const std::string readLine = RequestHex(0x180, 1, 0x000C);
inline const std::string answerLine = AnswerHex(0x180, 0x000C, 0x0045);

// The same read as the adapter gets it, and what the adapter sends back:
// the acknowledgement and the controller's answer line.
inline const std::string readFrameLine = "t68073100FA000C0000\r";
inline const std::string adapterReply = "z\rt1807D200FA000C0045\r";

// The pause before each exchange, the gateway's and the direct one.
constexpr std::chrono::milliseconds exchangePause{60};

inline void AddControllers(VirtualControllers& bus)
{
    bus.Add(0x180, {{0x000C, 0x0045}});
    bus.Add(0x601, {{0x000B, 0x2A0F}});
}

inline std::string DeviceText(const VirtualTcpAdapter& adapter)
{
    return adapter.Address();
}

inline std::string DeviceText(const VirtualPtyAdapter& adapter)
{
    return adapter.SlavePath();
}

inline double MsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

inline double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// thermgate on a virtual adapter, with a client connected.
template <class Adapter>
class Gateway {
public:
    Gateway() : adapter(bus) { AddControllers(bus); }

    // Starts the adapter and thermgate on it (with the options given, before
    // the device), waits until the server listens and connects to it.
    bool Start(std::vector<std::string> options = {})
    {
        if (!adapter.Start())
            return false;
        std::vector<std::string> args{"--port", "0"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(DeviceText(adapter));
        program = std::make_unique<ProgramUnderTest>(THERMGATE_BIN, args);
        return program->Start() && program->WaitForOutput("server established: ", 30000) && program->IsRunning() &&
               client.Connect(EstablishedPort(program->Output()));
    }

    // Sends the read and waits for the reply line; milliseconds, or -1 when
    // no reply or another one than the controller's answer came.
    double Exchange()
    {
        auto sent = BenchClock::now();
        lastReply = client.Request(readLine, 5000);
        if (lastReply != answerLine)
            return -1;
        return MsSince(sent);
    }

    std::string Output() const { return program ? program->Output() : std::string(); }

    VirtualControllers bus;
    Adapter adapter;
    std::unique_ptr<ProgramUnderTest> program;
    TelegramClient client;
    std::string lastReply;
};

// The bench talking to a network adapter itself, as a gateway would.
class DirectNetworkLink {
public:
    explicit DirectNetworkLink(VirtualTcpAdapter& peer) : adapter(peer) {}
    // After the adapter's start, which gives it its port.
    bool Open() { return client.Connect(adapter.Port()); }
    bool Send(const std::string& bytes) { return client.Send(bytes); }
    bool Read(size_t count) { return client.ReadBytes(count, received, 5000); }
    const std::string& Received() const { return received; }

private:
    VirtualTcpAdapter& adapter;
    TelegramClient client;
    std::string received;
};

// The bench talking to a serial adapter itself: it opens the
// pseudo-terminal's device side raw, as a gateway would.
class DirectSerialLink {
public:
    explicit DirectSerialLink(VirtualPtyAdapter& adapter) : path(adapter.SlavePath()) {}
    ~DirectSerialLink()
    {
        if (fd >= 0)
            close(fd);
    }
    DirectSerialLink(const DirectSerialLink&) = delete;
    DirectSerialLink& operator=(const DirectSerialLink&) = delete;

    bool Open()
    {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        if (fd < 0 || tcgetattr(fd, &settings) != 0)
            return false;
        cfmakeraw(&settings);
        return tcsetattr(fd, TCSANOW, &settings) == 0;
    }
    bool Send(const std::string& bytes) { return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }
    bool Read(size_t count)
    {
        received.clear();
        auto deadline = BenchClock::now() + std::chrono::seconds(5);
        while (received.size() < count) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, MsLeft(deadline)) <= 0)
                return false;
            char buffer[64];
            ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - received.size()));
            if (got <= 0)
                return false;
            received.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    const std::string& Received() const { return received; }

private:
    std::string path;
    int fd = -1;
    std::string received;
};

template <class Adapter>
struct DirectLinkOf;
template <>
struct DirectLinkOf<VirtualTcpAdapter> {
    using type = DirectNetworkLink;
};
template <>
struct DirectLinkOf<VirtualPtyAdapter> {
    using type = DirectSerialLink;
};

// The adapter's own round trip for the read, over `runs` exchanges on a
// fresh adapter of the kind, each after `pause`: the samples in
// milliseconds, empty on failure.
template <class Adapter>
std::vector<double> AdapterRoundTrips(int runs, std::chrono::milliseconds pause)
{
    VirtualControllers bus;
    AddControllers(bus);
    Adapter adapter(bus);
    typename DirectLinkOf<Adapter>::type link(adapter);
    std::vector<double> samples;
    // The channel is opened first, as a gateway does ("O", answered by CR).
    if (!adapter.Start() || !link.Open() || !link.Send("O\r") || !link.Read(1))
        return samples;
    for (int i = 0; i < runs; ++i) {
        std::this_thread::sleep_for(pause);
        auto sent = BenchClock::now();
        if (!link.Send(readFrameLine) || !link.Read(adapterReply.size()) || link.Received() != adapterReply)
            return {};
        samples.push_back(MsSince(sent));
    }
    return samples;
}
