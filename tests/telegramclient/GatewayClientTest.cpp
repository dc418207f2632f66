// The client library against a real thermgate in simulation, and against
// listeners of the test's own for what a running server never does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "can/CanFrame.h"
#include "support/EstablishedPort.h"
#include "support/LoopbackSocket.h"
#include "support/ProgramTest.h"
#include "support/SilentServer.h"
#include "support/WaitUntil.h"
#include "telegramclient/GatewayClient.h"

namespace {

class GatewayClientTest : public ProgramTest {
protected:
    // Every thermgate a test starts takes a free port, unless it names one.
    GatewayClientTest() : ProgramTest(THERMGATE_BIN) { leadingArgs = {"--port", "0"}; }

    void StartServer(std::vector<std::string> args)
    {
        NewProgram(std::move(args));
        ASSERT_TRUE(program->Start());
        ASSERT_TRUE(program->WaitForOutput("server established")) << program->Output();
    }

    // The settings for the server the test started (or for `port`).
    ClientSettings Settings(Framing framing = Framing::text, uint16_t port = 0) const
    {
        ClientSettings settings;
        settings.host = "localhost";
        settings.port = port != 0 ? port : EstablishedPort(program ? program->Output() : std::string());
        settings.framing = framing;
        settings.replyTimeoutMs = 20000;
        settings.connectTimeoutMs = 20000;
        return settings;
    }
};

class GatewayClientFramings : public GatewayClientTest, public ::testing::WithParamInterface<Framing> {};

// Reads, a write with its read-back, the identification and both negative
// outcomes, in the framing the server was started with.
TEST_P(GatewayClientFramings, ReadsWritesAndIdentifies)
{
    const bool binary = GetParam() == Framing::binary;
    StartServer(binary ? std::vector<std::string>{"simulation", "binary_protocol"}
                       : std::vector<std::string>{"simulation"});
    GatewayClient client(Settings(GetParam()));

    uint16_t value = 0;
    ASSERT_EQ(client.Read(0x180, 0x0001, value), RequestResult::answered) << client.LastError();
    EXPECT_EQ(value, 0x0045);  // first row of the built-in table at 0x180

    ASSERT_EQ(client.Write(0x180, 0x0001, 0x0123), RequestResult::answered) << client.LastError();
    ASSERT_EQ(client.Read(0x180, 0x0001, value), RequestResult::answered);
    EXPECT_EQ(value, 0x0123);

    // An element the controller does not hold is answered "not available";
    // a controller without rows is not answered at all.
    ASSERT_EQ(client.Read(0x180, 0x0007, value), RequestResult::answered);
    EXPECT_EQ(value, value_not_available);
    EXPECT_EQ(client.Read(0x700, 0x0001, value), RequestResult::refused);
    EXPECT_EQ(client.Write(0x180, 0x0007, 1), RequestResult::refused);

    uint16_t identification = 0;
    ASSERT_EQ(client.Identify(identification), RequestResult::answered);
    EXPECT_NE(identification, 0);
    // All of it on one connection.
    EXPECT_EQ(client.ConnectionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Framings, GatewayClientFramings, ::testing::Values(Framing::text, Framing::binary),
                         [](const auto& framing) { return framing.param == Framing::text ? "text" : "binary"; });

TEST_F(GatewayClientTest, ConnectsAgainAfterTheServerDroppedAnIdleSession)
{
    StartServer({"simulation"});
    GatewayClient client(Settings());
    uint16_t value = 0;
    ASSERT_EQ(client.Read(0x180, 0x0001, value), RequestResult::answered) << client.LastError();
    // The server drops a client that sends nothing for 2 s.
    ASSERT_TRUE(WaitUntil([&] { return client.ServerEndedSession(); }, 30000, 20));
    ASSERT_EQ(client.Read(0x180, 0x0001, value), RequestResult::answered) << client.LastError();
    EXPECT_EQ(value, 0x0045);
    EXPECT_EQ(client.ConnectionCount(), 2);
}

TEST_F(GatewayClientTest, RetriesARefusedConnectionUntilTheServerListens)
{
    // A port nothing listens on yet, where the server will listen.
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    GatewayClient client(Settings(Framing::text, port));
    auto connected = std::async(std::launch::async, [&] { return client.Connect(); });
    StartServer({"--port", std::to_string(port), "simulation"});
    ASSERT_TRUE(connected.get()) << client.LastError();
    uint16_t value = 0;
    EXPECT_EQ(client.Read(0x180, 0x0001, value), RequestResult::answered) << client.LastError();
}

TEST(GatewayClientFailures, AServerThatCannotBeReachedIsAnError)
{
    LoopbackSocket closed;
    ASSERT_NE(closed.Port(), 0);
    closed.Close();
    for (const char* host : {"127.0.0.1", "no-such-host.invalid"}) {
        SCOPED_TRACE(host);
        ClientSettings settings;
        settings.host = host;
        settings.port = closed.Port();
        settings.connectTimeoutMs = 300;
        GatewayClient client(settings);
        uint16_t value = 0;
        EXPECT_EQ(client.Read(0x180, 0x0001, value), RequestResult::unreachable);
        EXPECT_NE(client.LastError().find("cannot"), std::string::npos) << client.LastError();
        EXPECT_FALSE(client.IsConnected());
    }
}

TEST(GatewayClientFailures, AServerThatNeverRepliesTimesOut)
{
    SilentServer silent;
    ASSERT_TRUE(silent.Listen());
    ClientSettings settings;
    settings.host = "127.0.0.1";
    settings.port = silent.Port();
    settings.replyTimeoutMs = 200;
    GatewayClient client(settings);
    uint16_t value = 0;
    EXPECT_EQ(client.Read(0x180, 0x0001, value), RequestResult::timedOut);
    EXPECT_FALSE(client.IsConnected());
}

// Wake ends a wait under way at once, and every later request without a
// wait, until ResetWake; the reply time (ten minutes) would otherwise hold
// the request far beyond the test's bound.
TEST(GatewayClientWake, EndsTheWaitForAReplyAtOnce)
{
    SilentServer silent;
    ASSERT_TRUE(silent.Listen());
    ClientSettings settings;
    settings.host = "127.0.0.1";
    settings.port = silent.Port();
    settings.replyTimeoutMs = 10 * 60 * 1000;
    // Should the wake not work, closing the port ends the request (as a
    // connection that ended, then a refused connect) instead of the test.
    settings.connectTimeoutMs = 1000;
    GatewayClient client(settings);
    auto read = std::async(std::launch::async, [&] {
        uint16_t value = 0;
        return client.Read(0x180, 0x0001, value);
    });
    // The request has arrived: the client waits for its reply.
    const bool arrived = silent.TakeRequest(30000);
    if (arrived)
        client.Wake();
    const bool ended = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    silent.Close();
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(ended) << "the wake did not end the wait";
    EXPECT_EQ(read.get(), RequestResult::cancelled);
    EXPECT_NE(client.LastError().find("cancelled"), std::string::npos) << client.LastError();
    // A reply that came late would belong to the cancelled request.
    EXPECT_FALSE(client.IsConnected());
    EXPECT_STREQ(RequestResultText(RequestResult::cancelled), "cancelled");
}

TEST(GatewayClientWake, LaterRequestsAreCancelledWithoutAConnectionUntilReset)
{
    SilentServer silent;
    ASSERT_TRUE(silent.Listen());
    LoopbackSocket closed;
    ASSERT_NE(closed.Port(), 0);
    closed.Close();
    struct Case {
        const char* what;
        uint16_t port;
    };
    // A listening server, and one that refuses: its connect would be tried
    // again for ten minutes.
    for (const Case& server : {Case{"listening", silent.Port()}, Case{"refusing", closed.Port()}}) {
        SCOPED_TRACE(server.what);
        ClientSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server.port;
        settings.replyTimeoutMs = 200;
        settings.connectTimeoutMs = 10 * 60 * 1000;
        GatewayClient client(settings);
        client.Wake();
        uint16_t value = 0;
        EXPECT_EQ(client.Read(0x180, 0x0001, value), RequestResult::cancelled);
        EXPECT_EQ(client.Write(0x180, 0x0001, 1), RequestResult::cancelled);
        EXPECT_EQ(client.Identify(value), RequestResult::cancelled);
        EXPECT_FALSE(client.Connect());
        EXPECT_EQ(client.ConnectionCount(), 0);
    }
    // Reset: a request waits its reply time again.
    ClientSettings settings;
    settings.host = "127.0.0.1";
    settings.port = silent.Port();
    settings.replyTimeoutMs = 200;
    GatewayClient client(settings);
    client.Wake();
    client.ResetWake();
    uint16_t value = 0;
    EXPECT_EQ(client.Read(0x180, 0x0001, value), RequestResult::timedOut);
    EXPECT_EQ(client.ConnectionCount(), 1);
}

}  // namespace
