// thermgate's monitor port, as CAN tools meet it: python-can's socketcand
// interface on the virtual network adapter, the protocol's errors, a client
// that stalls while the bus floods and one that reads again after a stall,
// hostile clients that must not grow thermgate's memory, the address and
// connection limits, the simulation's frames and the statistics line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AdapterFixture.h"
#include "support/MonitorClient.h"
#include "support/ProcessMemory.h"
#include "support/VirtualTcpAdapter.h"

namespace {

// The ASCII adapter's line of an 11-bit frame: "t", id, length, data.
std::string AdapterLine(const std::string& id, const std::string& data)
{
    return "t" + id + std::to_string(data.size() / 2) + data + "\r";
}

// The frame messages of a monitor connection: " < frame ID TIME DATA >".
struct FrameMessage {
    std::string id;
    std::string time;
    std::string data;
};

std::vector<FrameMessage> FrameMessages(const std::string& received)
{
    std::vector<FrameMessage> frames;
    const std::string start = " < frame ";
    for (size_t at = received.find(start); at != std::string::npos; at = received.find(start, at + 1)) {
        const size_t end = received.find(" >", at + start.size());
        if (end == std::string::npos)
            break;
        std::istringstream words(received.substr(at + start.size(), end - at - start.size()));
        FrameMessage frame;
        words >> frame.id >> frame.time >> frame.data;
        frames.push_back(frame);
    }
    return frames;
}

// Seconds, a dot and six digits of microseconds.
bool IsWallTime(const std::string& text)
{
    const size_t dot = text.find('.');
    return dot != std::string::npos && dot > 0 && text.size() == dot + 7 &&
           text.find_first_not_of("0123456789.") == std::string::npos && text.find('.', dot + 1) == std::string::npos;
}

class ThermgateMonitorTest : public ThermgateAdapterTest<VirtualTcpAdapter> {
protected:
    [[nodiscard]] testing::AssertionResult StartWithMonitor(std::vector<std::string> options = {},
                                                            std::vector<std::string> environment = {})
    {
        options.insert(options.begin(), {"--monitor-port", "0"});
        options.push_back(adapter.Address());
        NewProgram(options, std::move(environment));
        if (!server->Start())
            return testing::AssertionFailure() << server->CommandLine() << " could not be started";
        testing::AssertionResult started = ServerEstablished();
        if (!started)
            return started;
        if (!server->WaitForOutput("monitor established: "))
            return testing::AssertionFailure() << "no monitor port:\n" << server->Output();
        return testing::AssertionSuccess();
    }

    uint16_t MonitorPort() const { return EstablishedPort(server->Output(), "monitor established: "); }

    // A client in raw mode: greeted, opened, switched, frames to come.
    [[nodiscard]] testing::AssertionResult OpenRaw(MonitorClient& client, int receiveBuffer = 0)
    {
        if (!client.Connect(MonitorPort(), receiveBuffer))
            return testing::AssertionFailure() << "monitor port refused the connection";
        if (!client.ReadUntil("< hi >") || !client.Send("< open can0 >") || !client.ReadUntil("< ok >") ||
            !client.Send("< rawmode >") || !client.ReadUntil("< ok >", 30000, 2))
            return testing::AssertionFailure() << "hand-shake failed: " << client.Received();
        return testing::AssertionSuccess();
    }

    // The value of one field of a statistics line asked for now.
    long StatisticsField(const std::string& field)
    {
        MonitorClient asker;
        if (!asker.Connect(MonitorPort()) || !asker.Send("< statistics >") || !asker.ReadUntil(" >", 30000, 2))
            return -1;
        const std::string& text = asker.Received();
        const size_t at = text.find(" " + field + "=");
        if (at == std::string::npos)
            return -1;
        const size_t digits = at + field.size() + 2;
        const size_t end = text.find_first_not_of("0123456789", digits);
        if (end == std::string::npos || end == digits)
            return -1;
        return std::stol(text.substr(digits, end - digits));
    }
};

TEST_F(ThermgateMonitorTest, PythonCanHearsRequestsAnswersAndUnaskedFrames)
{
    ASSERT_TRUE(StartWithMonitor());
    ProgramUnderTest listener("/usr/bin/python3", {std::string(TEST_DATA_DIR) + "/monitor_listener.py", "127.0.0.1",
                                                   std::to_string(MonitorPort()), "7FE"});
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(listener.WaitForOutput("ready\n", 60000)) << "python-can could not connect:\n" << listener.Output();

    adapter.Inject(AdapterLine("301", "6100FA000C0032"));
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    adapter.Inject(AdapterLine("7FE", "00"));
    ASSERT_TRUE(listener.WaitForOutput("done\n", 60000)) << listener.Output();

    const std::string heard = listener.Output();
    const std::vector<std::string> expected{"frame 301 6100FA000C0032\n", "frame 680 3100FA000C0000\n",
                                            "frame 180 D200FA000C0045\n", "frame 7FE 00\n"};
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = heard.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << heard;
        at = found + line.size();
    }
}

TEST_F(ThermgateMonitorTest, ProtocolMistakesGetAnErrorOrEndTheConnection)
{
    ASSERT_TRUE(StartWithMonitor());
    struct Case {
        std::string sent;
        std::string reply;  // empty: the server closes the connection
        std::string consoleLine;
    };
    const std::vector<Case> cases{
        {"< rawmode >", "< error ", ""},
        {"< bogus >", "< error ", ""},
        {"< open can0 >< send 180 1 00 >", "< error sending is not supported >", ""},
        {" \t\r\n< echo >\n", "< echo >", ""},
        {"< open " + std::string(300, 'a') + " >", "", "sent a command longer than 256 bytes; connection closed"},
        {std::string("< open can0 >\x01", 14), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        MonitorClient client;
        ASSERT_TRUE(client.Connect(MonitorPort()));
        ASSERT_TRUE(client.ReadUntil("< hi >"));
        ASSERT_TRUE(client.Send(c.sent));
        if (c.reply.empty()) {
            EXPECT_TRUE(client.WaitForClose());
            // One line per client address in 10 s: the first close tells.
            if (!c.consoleLine.empty()) {
                EXPECT_TRUE(server->WaitForOutput("monitor client 127.0.0.1: " + c.consoleLine));
            }
            continue;
        }
        EXPECT_TRUE(client.ReadUntil(c.reply)) << client.Received();
        // The connection stays: it still answers.
        ASSERT_TRUE(client.Send("< echo >"));
        EXPECT_TRUE(client.ReadUntil("< echo >", 30000, c.reply == "< echo >" ? 2 : 1)) << client.Received();
    }
}

TEST_F(ThermgateMonitorTest, StalledClientLosesFramesButNobodyElseWaits)
{
    ASSERT_TRUE(StartWithMonitor());
    MonitorClient stalled;
    ASSERT_TRUE(OpenRaw(stalled, 4096));
    // More than the stalled client's queue and socket hold, at 1000 frames/s.
    constexpr int flood = 9000;
    MonitorClient keeping;
    ASSERT_TRUE(OpenRaw(keeping));
    // The client that reads gets every frame, on a thread of its own that
    // reads as they come.
    bool keptAll = false;
    std::thread keeper([&] { keptAll = keeping.ReadUntil("< frame 302 ", 90000, flood); });
    const long before = StatisticsField("rx");
    ASSERT_GE(before, 0);

    adapter.InjectPaced(std::vector<std::string>(flood, AdapterLine("302", "6100FA000C0032")), 1000);
    // Reads are answered meanwhile.
    auto client = Connect();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    EXPECT_TRUE(WaitUntil([&] { return StatisticsField("rx") >= before + flood; }, 60000, 50));
    keeper.join();
    EXPECT_TRUE(keptAll) << keeping.CountOf("< frame 302 ") << " frames of " << flood;

    EXPECT_EQ(server->CountOf("frames dropped"), 0u) << "told before the episode ended";
    stalled.Close();
    ASSERT_TRUE(server->WaitForOutput("monitor client 127.0.0.1: "));
    ASSERT_TRUE(WaitUntil([&] { return server->CountOf(" frames dropped\n") == 1; }, 30000, 20)) << server->Output();
    EXPECT_GT(StatisticsField("dropped"), 0);
}

// A client that stops reading while the bus sends, then reads again without
// a word: every frame reaches it or is counted as dropped, none twice.
struct StallCase {
    int perSecond;
    int frames;
};

void PrintTo(const StallCase& c, std::ostream* out)
{
    *out << c.frames << " frames at " << c.perSecond << "/s";
}

class ThermgateMonitorStallTest : public ThermgateMonitorTest, public testing::WithParamInterface<StallCase> {};

TEST_P(ThermgateMonitorStallTest, EveryFrameIsDeliveredOrCountedAfterTheClientReadsAgain)
{
    const StallCase c = GetParam();
    ASSERT_TRUE(StartWithMonitor());
    MonitorClient stalled;
    ASSERT_TRUE(OpenRaw(stalled, 4096));
    const long rx = StatisticsField("rx");
    const long dropped = StatisticsField("dropped");
    ASSERT_GE(rx, 0);
    ASSERT_GE(dropped, 0);

    adapter.InjectPaced(std::vector<std::string>(static_cast<size_t>(c.frames), AdapterLine("302", "6100FA000C0032")),
                        c.perSecond);
    // Every frame is in thermgate before the client reads a byte, and its
    // drops are counted (two answers alike: the last frame's count is in).
    ASSERT_TRUE(WaitUntil([&] { return StatisticsField("rx") >= rx + c.frames; }, 120000, 50));
    long lost = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const long now = StatisticsField("dropped") - dropped;
            const bool settled = now == lost;
            lost = now;
            return settled;
        },
        30000, 1));
    const size_t before = stalled.CountOf("< frame ");

    // Nothing else happens on the port meanwhile: the frames must come
    // because the client reads, not because something woke the port.
    const size_t owed = static_cast<size_t>(std::max(0L, c.frames - lost));
    EXPECT_TRUE(stalled.ReadUntil("< frame 302 ", 60000, owed))
        << stalled.CountOf("< frame 302 ") << " delivered and " << lost << " dropped of " << c.frames;
    EXPECT_GT(stalled.CountOf("< frame "), before) << "nothing came after the stall";
    EXPECT_EQ(StatisticsField("dropped") - dropped, lost);
    EXPECT_EQ(static_cast<long>(stalled.CountOf("< frame 302 ")) + lost, c.frames);
    // Only the flood's frames: the drops counted are theirs.
    EXPECT_EQ(stalled.CountOf("< frame "), stalled.CountOf("< frame 302 "));
}

// At bus speed the queue holds the whole stall; at 1000 frames/s it
// overflows and drops.
INSTANTIATE_TEST_SUITE_P(Rates, ThermgateMonitorStallTest, testing::Values(StallCase{180, 2700}, StallCase{1000, 8000}),
                         [](const testing::TestParamInfo<StallCase>& param) {
                             return std::to_string(param.param.perSecond) + "FramesPerSecond";
                         });

// Clients that send without reading, or send what ends their connection,
// again and again for 10 s: thermgate's memory stays bounded and its
// telegram service answers throughout.
// thermgate's own memory stays under 32 MB. A sanitizer's runtime holds
// memory of its own, so its builds get room for that: AddressSanitizer's
// quarantine of freed blocks is made small (by default it keeps 256 MB, which
// a client that reconnects fills in seconds). Growth without a bound (some
// hundred MB a second) still shows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long residentLimitKb = 96 * 1024;
#else
constexpr long residentLimitKb = 32 * 1024;
#endif

std::vector<std::string> SmallQuarantine()
{
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    return {std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") + ":quarantine_size_mb=8"};
#else
    return {};
#endif
}

struct HostileCase {
    const char* name;
    std::string pattern;  // sent over and over
    bool reconnects;      // the server ends the connection: connect again
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

class ThermgateHostileMonitorTest : public ThermgateMonitorTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(ThermgateHostileMonitorTest, MemoryStaysBoundedAndReadsAreAnswered)
{
    const HostileCase c = GetParam();
    ASSERT_TRUE(StartWithMonitor({}, SmallQuarantine()));
    const uint16_t port = MonitorPort();
    std::atomic<bool> stop{false};
    std::atomic<long> sentBytes{0};
    std::atomic<long> connections{0};
    constexpr int hostileClients = 3;
    std::vector<std::thread> senders;
    for (int i = 0; i < hostileClients; ++i) {
        senders.emplace_back([&] {
            std::string burst;
            while (burst.size() < 65536)
                burst += c.pattern;
            MonitorClient hostile;
            bool open = false;
            while (!stop) {
                if (!open) {
                    open = hostile.Connect(port);
                    connections += open ? 1 : 0;
                    if (!open)
                        continue;
                }
                const long sent = hostile.SendSome(burst, 100);
                if (sent < 0) {
                    open = false;
                    if (!c.reconnects)
                        return;
                } else {
                    sentBytes += sent;
                }
            }
        });
    }

    auto client = Connect();
    long highestKb = 0;
    int reads = 0;
    int answered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        ++reads;
        if (client->Request(RequestHex(0x180, 1, 0x000C)) == AnswerHex(0x180, 0x000C, 0x0045))
            ++answered;
        highestKb = std::max(highestKb, ResidentKilobytes(server->Pid()));
    }
    stop = true;
    for (std::thread& sender : senders)
        sender.join();

    EXPECT_GT(highestKb, 0);
    EXPECT_LT(highestKb, residentLimitKb) << "kB resident";
    EXPECT_EQ(answered, reads);
    EXPECT_GT(reads, 10);
    EXPECT_GT(sentBytes.load(), static_cast<long>(c.pattern.size()) * 100) << "the hostile clients sent little";
    EXPECT_GE(connections.load(), hostileClients);
    // The port still serves a new client.
    MonitorClient after;
    ASSERT_TRUE(after.Connect(port));
    ASSERT_TRUE(after.Send("< echo >"));
    EXPECT_TRUE(after.ReadUntil("< echo >")) << after.Received();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ThermgateHostileMonitorTest,
    testing::Values(HostileCase{"PipelinedStatistics", "< statistics >", false},
                    HostileCase{"PipelinedEcho", "< echo >", false},
                    HostileCase{"CommandsLongerThanTheCap", "< open " + std::string(400, 'a') + " >", true},
                    HostileCase{"BinaryBytes", std::string("\x00\xff\x1b[31m\x07\x80<\x01>", 12), true}),
    [](const testing::TestParamInfo<HostileCase>& param) { return std::string(param.param.name); });

TEST_F(ThermgateMonitorTest, AllowListApplies)
{
    ASSERT_TRUE(StartWithMonitor({"--allow", "10.0.0.0/8"}));
    MonitorClient refused;
    ASSERT_TRUE(refused.Connect(MonitorPort()));
    EXPECT_TRUE(refused.WaitForClose());
    EXPECT_EQ(refused.Received(), "");
    EXPECT_TRUE(server->WaitForOutput("monitor client 127.0.0.1 refused: address not allowed\n"));
}

TEST_F(ThermgateMonitorTest, EightClientsAtMost)
{
    ASSERT_TRUE(StartWithMonitor({"--allow", "127.0.0.0/8"}));
    std::vector<std::unique_ptr<MonitorClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<MonitorClient>());
        ASSERT_TRUE(clients.back()->Connect(MonitorPort()));
        ASSERT_TRUE(clients.back()->ReadUntil("< hi >")) << "client " << i;
    }
    MonitorClient ninth;
    ASSERT_TRUE(ninth.Connect(MonitorPort()));
    EXPECT_TRUE(ninth.WaitForClose());
    EXPECT_TRUE(server->WaitForOutput("monitor client 127.0.0.1 refused: 8 clients are served already\n"));
    // A place that frees up is taken again.
    clients.front()->Close();
    EXPECT_TRUE(WaitUntil(
        [&] {
            MonitorClient again;
            return again.Connect(MonitorPort()) && again.ReadUntil("< hi >", 2000);
        },
        30000, 50));
}

TEST_F(ThermgateMonitorTest, StatisticsCountTheFramesAndRequests)
{
    ASSERT_TRUE(StartWithMonitor());
    const long rx = StatisticsField("rx");
    const long tx = StatisticsField("tx");
    const long requests = StatisticsField("requests");
    const long answered = StatisticsField("answered");
    const long unanswered = StatisticsField("unanswered");
    ASSERT_GE(rx, 0);

    for (int i = 0; i < 5; ++i)
        adapter.Inject(AdapterLine("301", "6100FA000C0032"));
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    bus.SetSilent(0x180, true);
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), NegativeReplyHex());

    // Five unasked frames and one answer in, two requests out.
    EXPECT_TRUE(WaitUntil([&] { return StatisticsField("rx") == rx + 6; }, 30000, 20));
    EXPECT_EQ(StatisticsField("tx"), tx + 2);
    EXPECT_EQ(StatisticsField("requests"), requests + 2);
    EXPECT_EQ(StatisticsField("answered"), answered + 1);
    EXPECT_EQ(StatisticsField("unanswered"), unanswered + 1);
}

TEST_F(ThermgateMonitorTest, AnAnswerCutBeforeItsValueLeavesTheRequestUnanswered)
{
    ASSERT_TRUE(StartWithMonitor());
    const long rx = StatisticsField("rx");
    const long requests = StatisticsField("requests");
    const long answered = StatisticsField("answered");
    const long unanswered = StatisticsField("unanswered");
    ASSERT_GE(rx, 0);

    bus.SetAnswerLength(0x180, 5);
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), NegativeReplyHex());
    // The cut answer came in, as a frame, and answered nothing.
    EXPECT_TRUE(WaitUntil([&] { return StatisticsField("rx") == rx + 1; }, 30000, 20));
    EXPECT_EQ(StatisticsField("requests"), requests + 1);
    EXPECT_EQ(StatisticsField("answered"), answered);
    EXPECT_EQ(StatisticsField("unanswered"), unanswered + 1);
}

class ThermgateSimulationMonitorTest : public ThermgateTest {};

TEST_F(ThermgateSimulationMonitorTest, SimulatedReadShowsAsRequestAndAnswerFrames)
{
    ASSERT_TRUE(StartServer({"--monitor-port", "0", "simulation"}));
    ASSERT_TRUE(server->WaitForOutput("monitor established: "));
    MonitorClient monitor;
    ASSERT_TRUE(monitor.Connect(EstablishedPort(server->Output(), "monitor established: ")));
    ASSERT_TRUE(monitor.ReadUntil("< hi >"));
    ASSERT_TRUE(monitor.Send("< open can0 >< rawmode >"));
    ASSERT_TRUE(monitor.ReadUntil("< ok >", 30000, 2));

    auto client = Connect();
    const std::string reply = client->Request(RequestHex(0x180, 1, 0x000C));
    ASSERT_EQ(reply.size(), 24u) << reply;
    ASSERT_TRUE(monitor.ReadUntil("< frame 180 ")) << monitor.Received();
    ASSERT_TRUE(
        WaitUntil([&] { return monitor.Received().rfind(" >") > monitor.Received().find("< frame 180 "); }, 30000, 10));
    // The request from thermgate's own id, then the controller's answer
    // with the value the client got.
    const std::vector<FrameMessage> frames = FrameMessages(monitor.Received());
    ASSERT_EQ(frames.size(), 2u) << monitor.Received();
    std::string value = reply.substr(16, 4);
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(frames[0].id, "680");
    EXPECT_EQ(frames[0].data, "3100FA000C0000");
    EXPECT_EQ(frames[1].id, "180");
    EXPECT_EQ(frames[1].data, "D200FA000C" + value);
    for (const FrameMessage& frame : frames)
        EXPECT_TRUE(IsWallTime(frame.time)) << frame.time;
}

}  // namespace
