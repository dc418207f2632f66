#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/WaitUntil.h"

#include "support/ConsoleCapture.h"
#include "support/TelegramClient.h"
#include "TestServer.h"

namespace {
// Serves one line per session and answers it.
void EchoOneLine(TelegramConnection& client)
{
    char line[TelegramConnection::lineBufferSize];
    if (client.ReceiveLine(line))
        client.SendLine(line, 100);
}
}  // namespace

TEST(SessionAcceptor, ConstructedWithDefaults)
{
    TestServer server(EchoOneLine);
    EXPECT_FALSE(server->IsListening());
    EXPECT_FALSE(server->IsStopRequested());
    ASSERT_NE(server.ListenOnFreePort(), 0);
    EXPECT_NE(fcntl(server->Handle(), F_GETFL) & O_NONBLOCK, 0) << "the listening socket is non-blocking";
}

TEST(SessionAcceptor, PortZeroSelects8071)
{
    TestServer server(EchoOneLine);
    server->SetPort(0);
    EXPECT_EQ(server->GetLocalPort(), 8071);
    server->SetPort(4711);
    EXPECT_EQ(server->GetLocalPort(), 4711);
}

TEST(SessionAcceptor, ServesClientsOneAfterAnother)
{
    TestServer server(EchoOneLine);
    uint16_t port = server.ListenOnFreePort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(server->IsListening());
    for (int i = 1; i <= 3; ++i) {
        TelegramClient client;
        ASSERT_TRUE(client.Connect(port));
        std::string text = "line " + std::to_string(i);
        EXPECT_EQ(client.Request(text), text);
        EXPECT_TRUE(client.WaitForClose()) << "the session ends with its HandleClient";
        EXPECT_TRUE(server.WaitForServed(i));
    }
}

TEST(SessionAcceptor, ExceptionInSessionIsReportedAndServingGoesOn)
{
    std::atomic<int> sessions{0};
    TestServer server([&](TelegramConnection& client) {
        if (sessions++ == 0)
            throw std::runtime_error("session failed");
        EchoOneLine(client);
    });
    uint16_t port = server.ListenOnFreePort();
    ASSERT_NE(port, 0);

    ConsoleCapture console;
    {
        TelegramClient first;
        ASSERT_TRUE(first.Connect(port));
        EXPECT_TRUE(first.WaitForClose());
        ASSERT_TRUE(server.WaitForServed(1));
    }
    EXPECT_EQ(console.Stop(), "exception caught in \"SessionAcceptor::Accept\" (2)\n");

    TelegramClient second;
    ASSERT_TRUE(second.Connect(port));
    EXPECT_EQ(second.Request("still here"), "still here");
}

TEST(SessionAcceptor, StopEndsTheAcceptThread)
{
    TestServer server(EchoOneLine);
    uint16_t port = server.ListenOnFreePort();
    ASSERT_NE(port, 0);
    server->Stop();
    EXPECT_FALSE(server->IsListening());
    EXPECT_TRUE(server->IsStopRequested());
    // The socket stays open until destruction: the kernel still takes the
    // connection, but no session runs any more.
    TelegramClient client;
    ASSERT_TRUE(client.Connect(port));
    std::string reply;
    EXPECT_FALSE(client.ReadLine(reply, 300));
    EXPECT_EQ(server.Served(), 0);
}

TEST(SessionAcceptor, DestructionEndsARunningSessionFirst)
{
    TelegramClient client;
    std::atomic<bool> sessionBegun{false};
    std::atomic<bool> sessionEnded{false};
    {
        TestServer server([&](TelegramConnection& c) {
            // The client stays silent, and the read would wait a minute.
            c.SetReadTimeout(60000);
            sessionBegun = true;
            char line[TelegramConnection::lineBufferSize];
            c.ReceiveLine(line);
            sessionEnded = true;
        });
        uint16_t port = server.ListenOnFreePort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(WaitUntil([&] { return sessionBegun.load(); }));
    }
    EXPECT_TRUE(sessionEnded);
    EXPECT_TRUE(client.WaitForClose());
}

TEST(SessionAcceptor, StopEndsASessionThatWaitsForItsClient)
{
    std::atomic<bool> sessionBegun{false};
    TestServer server([&](TelegramConnection& c) {
        c.SetReadTimeout(60000);
        sessionBegun = true;
        char line[TelegramConnection::lineBufferSize];
        c.ReceiveLine(line);
    });
    uint16_t port = server.ListenOnFreePort();
    ASSERT_NE(port, 0);
    TelegramClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return sessionBegun.load(); }));
    server->Stop();
    // Well before the minute the session's read would take.
    EXPECT_TRUE(server.WaitForServed(1, 20000));
    EXPECT_TRUE(client.WaitForClose());
}

TEST(SessionAcceptor, ListenFailsOnABusyPort)
{
    TestServer first(EchoOneLine);
    uint16_t port = first.ListenOnFreePort();
    ASSERT_NE(port, 0);
    TestServer second(EchoOneLine);
    second->SetPort(port);
    ConsoleCapture console;
    EXPECT_FALSE(second->Listen());
    EXPECT_EQ(console.Stop(), "socket error (bind) 10048: EADDRINUSE\n");
    EXPECT_FALSE(second->IsListening());
}
