// The telegram server over a real socket with an answerer of the test's
// own: the server frames and paces, the answerer alone decides the reply.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

// A server on a free port with its answerer, and a client connected to it.
struct Served {
    explicit Served(bool binary = false, bool stopped = false)
    {
        answerer.stopped = stopped;
        TelegramServerSettings settings;
        settings.port = 0;  // a free one
        settings.binaryProtocol = binary;
        settings.replyPauseMs = 0;
        server = std::make_unique<TelegramServer>(settings, answerer);
        listening = server->Listen() && client.Connect(server->GetLocalPort());
    }

    RecordingAnswerer answerer;
    std::unique_ptr<TelegramServer> server;
    TelegramClient client;
    bool listening = false;
};

TEST(TelegramServer, EachRequestGetsTheAnswerersReplyInTheServersFraming)
{
    const std::string request = RequestHex(0x180, 1, 0x000C);
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "line");
        Served served(binary);
        ASSERT_TRUE(served.listening);
        for (int round = 0; round < 2; ++round) {
            std::string reply;
            if (binary) {
                ASSERT_TRUE(served.client.Send(HexToBytes(request)));
                ASSERT_TRUE(served.client.ReadBytes(12, reply));
                reply = BytesToHex(reply);
            } else {
                reply = served.client.Request(request);
            }
            EXPECT_EQ(reply, ValueReplyHex(0x000C));
        }
        EXPECT_EQ(served.answerer.Requests(), (std::vector<std::string>{request, request}));
    }
}

// A line that is no telegram, and any request once the answerer has
// stopped: the session ends without a reply and the answerer is not asked.
TEST(TelegramServer, SessionsEndWithoutAnAnswer)
{
    struct Case {
        const char* name;
        std::string sent;
        bool answererStopped;
    } cases[] = {
        {"no telegram", "not a telegram\n", false},
        {"answerer stopped", RequestHex(0x180, 1, 0x0005) + "\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served served(false, c.answererStopped);
        ASSERT_TRUE(served.listening);
        served.client.Send(c.sent);
        EXPECT_TRUE(served.client.WaitForClose());
        EXPECT_EQ(served.client.Pending(), "");
        EXPECT_TRUE(served.answerer.Requests().empty());
    }
}

TEST(TelegramServer, StopEndsTheSessionsAndWhatTheAnswererHasUnderWay)
{
    Served served;
    ASSERT_TRUE(served.listening);
    EXPECT_EQ(served.client.Request(RequestHex(0x180, 1, 0x0005)), ValueReplyHex(0x0005));
    served.server->Stop();
    EXPECT_TRUE(served.client.WaitForClose());
    EXPECT_GE(served.answerer.stops.load(), 1);
    EXPECT_TRUE(WaitUntil([&] { return !served.server->IsAlive(); }, 10000));
}

}  // namespace
