// The telegram server over a real socket with an answerer of the test's
// own: the server frames and paces, the answerer alone decides the reply.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "can/FrameText.h"
#include "platform/Mutex.h"
#include "support/TelegramClient.h"
#include "support/TelegramText.h"
#include "support/WaitUntil.h"
#include "telegramserver/TelegramServer.h"

namespace {

// Answers every request with a value reply of its element index, and keeps
// what it was asked.
class RecordingAnswerer final : public TelegramAnswerer {
public:
    ComfortTelegram Answer(const ComfortTelegram& request) override
    {
        char hex[25];
        TelegramToHex(request, hex);
        {
            MutexLock guard(lock);
            requests.emplace_back(hex);
        }
        ComfortTelegram reply{};
        MakeValueReply(reply, static_cast<uint16_t>((request[6] << 8) | request[7]));
        return reply;
    }
    bool IsStopped() const override { return stopped; }
    void Stop() override { ++stops; }

    std::vector<std::string> Requests()
    {
        MutexLock guard(lock);
        return requests;
    }

    std::atomic<bool> stopped{false};
    std::atomic<int> stops{0};

private:
    Mutex lock;
    std::vector<std::string> requests GUARDED_BY(lock);
};

TelegramServerSettings TestSettings(bool binary)
{
    TelegramServerSettings settings;
    settings.port = 0;  // a free one
    settings.binaryProtocol = binary;
    settings.replyPauseMs = 0;
    return settings;
}

TEST(TelegramServer, EachRequestGetsTheAnswerersReplyInTheServersFraming)
{
    const std::string request = RequestHex(0x180, 1, 0x000C);
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "line");
        RecordingAnswerer answerer;
        TelegramServer server(TestSettings(binary), answerer);
        ASSERT_TRUE(server.Listen());
        TelegramClient client;
        ASSERT_TRUE(client.Connect(server.GetLocalPort()));
        for (int round = 0; round < 2; ++round) {
            std::string reply;
            if (binary) {
                ASSERT_TRUE(client.Send(HexToBytes(request)));
                ASSERT_TRUE(client.ReadBytes(12, reply));
                reply = BytesToHex(reply);
            } else {
                reply = client.Request(request);
            }
            EXPECT_EQ(reply, ValueReplyHex(0x000C));
        }
        EXPECT_EQ(answerer.Requests(), (std::vector<std::string>{request, request}));
    }
}

TEST(TelegramServer, ARequestThatIsNoTelegramNeverReachesTheAnswererAndEndsTheSession)
{
    RecordingAnswerer answerer;
    TelegramServer server(TestSettings(false), answerer);
    ASSERT_TRUE(server.Listen());
    TelegramClient client;
    ASSERT_TRUE(client.Connect(server.GetLocalPort()));
    ASSERT_TRUE(client.Send("not a telegram\n"));
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_TRUE(answerer.Requests().empty());
}

TEST(TelegramServer, AStoppedAnswererEndsTheSessionsWithoutAnAnswer)
{
    RecordingAnswerer answerer;
    answerer.stopped = true;
    TelegramServer server(TestSettings(false), answerer);
    ASSERT_TRUE(server.Listen());
    TelegramClient client;
    ASSERT_TRUE(client.Connect(server.GetLocalPort()));
    client.Send(RequestHex(0x180, 1, 0x0005) + "\n");
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(client.Pending(), "");
    EXPECT_TRUE(answerer.Requests().empty());
}

TEST(TelegramServer, StopEndsTheSessionsAndWhatTheAnswererHasUnderWay)
{
    RecordingAnswerer answerer;
    {
        TelegramServer server(TestSettings(false), answerer);
        ASSERT_TRUE(server.Listen());
        TelegramClient client;
        ASSERT_TRUE(client.Connect(server.GetLocalPort()));
        EXPECT_EQ(client.Request(RequestHex(0x180, 1, 0x0005)), ValueReplyHex(0x0005));
        server.Stop();
        EXPECT_TRUE(client.WaitForClose());
        EXPECT_GE(answerer.stops.load(), 1);
        EXPECT_TRUE(WaitUntil([&] { return !server.IsAlive(); }, 10000));
    }
}

}  // namespace
