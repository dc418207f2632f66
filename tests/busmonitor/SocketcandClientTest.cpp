// The client of a monitor port asking for the statistics, against the
// monitor port itself on a free loopback port.
#include "busmonitor/SocketcandClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "busmonitor/MonitorServer.h"

namespace {

// What follows rx in the line.
const char* const afterRx =
    " tx=3 errors=0 busload=1.5 requests=2 answered=1 unanswered=1 answer_ms_median=40.0 answer_ms_p95=40.0 "
    "dropped=0 uptime=12";

// A monitor port whose statistics are the line, its rx counting the questions.
struct StatisticsPort {
    explicit StatisticsPort(bool withStatistics)
    {
        MonitorServerSettings settings;
        settings.bindAddress = "127.0.0.1";
        if (withStatistics) {
            settings.statistics = [this] { return "statistics rx=" + std::to_string(++asked) + afterRx; };
        }
        server = std::make_unique<MonitorServer>(std::move(settings));
    }
    std::atomic<int> asked{0};
    std::unique_ptr<MonitorServer> server;
};

TEST(SocketcandClient, AGreetedClientAsksForTheStatisticsAsOftenAsItLikes)
{
    StatisticsPort port(true);
    ASSERT_TRUE(port.server->Listen().IsOk());
    SocketcandClient client;
    const Status greeted = client.Greet("127.0.0.1", port.server->Port(), 10000);
    ASSERT_TRUE(greeted.IsOk()) << greeted.Text();
    for (uint64_t question = 1; question <= 3; ++question) {
        SocketcandStatistics statistics;
        const Status asked = client.AskStatistics(statistics, 10000);
        ASSERT_TRUE(asked.IsOk()) << asked.Text();
        EXPECT_EQ(statistics.rx, question);
        EXPECT_EQ(statistics.tx, 3u);
        EXPECT_EQ(statistics.unanswered, 1u);
        EXPECT_DOUBLE_EQ(statistics.busLoadPercent, 1.5);
        EXPECT_DOUBLE_EQ(statistics.uptimeSeconds, 12);
        EXPECT_TRUE(client.IsOpen());
    }
}

TEST(SocketcandClient, AStatisticsQuestionThatFailsClosesTheConnection)
{
    // A port without statistics answers with an error.
    StatisticsPort port(false);
    ASSERT_TRUE(port.server->Listen().IsOk());
    SocketcandClient client;
    ASSERT_TRUE(client.Greet("127.0.0.1", port.server->Port(), 10000).IsOk());
    SocketcandStatistics statistics;
    const Status refused = client.AskStatistics(statistics, 10000);
    EXPECT_EQ(refused.Code(), StatusCode::ended);
    EXPECT_NE(refused.Text().find("no statistics"), std::string::npos) << refused.Text();
    EXPECT_FALSE(client.IsOpen());

    // A port that went away: its greeting cannot come.
    const uint16_t gone = port.server->Port();
    port.server.reset();
    const Status unreached = client.Greet("127.0.0.1", gone, 300);
    EXPECT_FALSE(unreached.IsOk());
    EXPECT_NE(unreached.Text().find("127.0.0.1:" + std::to_string(gone)), std::string::npos) << unreached.Text();
    EXPECT_FALSE(client.IsOpen());
}

// In raw mode the statistics are asked among the frames: the frames that
// come before the answer go to the caller in their order, and none is lost
// between the question and the frames received after it.
TEST(SocketcandClient, ARawModeClientAsksForTheStatisticsAndKeepsTheFramesBeforeTheAnswer)
{
    StatisticsPort port(true);
    ASSERT_TRUE(port.server->Listen().IsOk());
    SocketcandClient client;
    const Status opened = client.Open("127.0.0.1", port.server->Port(), 10000);
    ASSERT_TRUE(opened.IsOk()) << opened.Text();
    constexpr int frames = 200;
    for (int i = 0; i < frames; ++i) {
        CanFrame frame{};
        frame.canId = 0x180;
        frame.length = 2;
        frame.data[0] = static_cast<uint8_t>(i >> 8);
        frame.data[1] = static_cast<uint8_t>(i & 0xFF);
        port.server->FrameSeen(frame, false, WallClockNow());
    }
    std::vector<int> seen;
    const auto keep = [&](const SocketcandMessage& message) {
        if (message.kind == SocketcandMessage::Kind::frame)
            seen.push_back(message.frame.data[0] << 8 | message.frame.data[1]);
    };
    const auto receive = [&] {
        std::vector<SocketcandMessage> messages;
        ASSERT_NE(client.Receive(messages, 1000), SocketcandClient::Received::lost) << client.LastError();
        for (const SocketcandMessage& message : messages)
            keep(message);
    };
    // The port hands a client all its queued frames at once, so once the
    // first came, all are on their way before the question: one read
    // takes far fewer than 200 of them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.empty() && std::chrono::steady_clock::now() < until)
        ASSERT_NO_FATAL_FAILURE(receive());
    ASSERT_FALSE(seen.empty());
    const size_t beforeQuestion = seen.size();
    SocketcandStatistics statistics;
    const Status asked = client.AskStatistics(statistics, 10000, keep);
    ASSERT_TRUE(asked.IsOk()) << asked.Text();
    EXPECT_EQ(statistics.rx, 1u);
    EXPECT_GT(seen.size(), beforeQuestion) << "frames before the answer were passed over";
    while (seen.size() < static_cast<size_t>(frames) && std::chrono::steady_clock::now() < until)
        ASSERT_NO_FATAL_FAILURE(receive());
    ASSERT_EQ(seen.size(), static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

}  // namespace
