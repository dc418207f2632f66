// Several clients on one bus: every session gets its own replies, the bus
// carries one request at a time, and the controllers get their rest between
// two requests whichever sessions sent them.
#include <chrono>
#include <thread>

#include "AdapterFixture.h"
#include "support/VirtualTcpAdapter.h"

namespace {

using std::chrono::milliseconds;

// The rest thermgate gives the controllers unless told otherwise.
constexpr int defaultGapMs = 50;

class ThermgateSharedBusTest : public ThermgateAdapterTest<VirtualTcpAdapter> {
protected:
    // Between the answer to one request and the next request on the wire
    // there were at least gapMs. The adapter's times bound the gateway's
    // (the request left before the adapter read it; the answer reached the
    // gateway after the adapter began to write it), so the check cannot
    // fail on a slow machine, only on a gateway that shortens the rest.
    // A frame without an answer (a write, or a try that went unanswered)
    // belongs to the same turn as the frame after it.
    void ExpectTheRestBetweenRequests(int gapMs)
    {
        std::vector<VirtualTcpAdapter::FrameEvent> events = adapter.FrameEvents();
        int checked = 0;
        for (size_t i = 0; i + 1 < events.size(); ++i) {
            if (!events[i].answered)
                continue;
            ++checked;
            auto rest = std::chrono::duration_cast<milliseconds>(events[i + 1].received - *events[i].answered);
            EXPECT_GE(rest.count(), gapMs) << "between " << events[i].line << " and " << events[i + 1].line;
        }
        EXPECT_GT(checked, 0) << "no answered request on the wire";
    }
};

TEST_F(ThermgateSharedBusTest, EightClientsInterleavingReadsAndWritesEachGetTheirOwnReplies)
{
    constexpr int clients = 8;
    constexpr int rounds = 3;
    for (int k = 0; k < clients; ++k)
        bus.SetElement(0x180, static_cast<uint16_t>(0x0100 + k), 0);
    ASSERT_TRUE(StartServer({adapter.Address()}));  // the default rest of 50 ms

    std::vector<std::thread> threads;
    for (int k = 0; k < clients; ++k) {
        threads.emplace_back([this, k] {
            TelegramClient client;
            ASSERT_TRUE(client.Connect(Port()));
            const uint16_t own = static_cast<uint16_t>(0x0100 + k);
            for (int round = 1; round <= rounds; ++round) {
                const uint16_t value = static_cast<uint16_t>(k * 100 + round);
                EXPECT_EQ(client.Request(RequestHex(0x180, 0, own, value)), PositiveReplyHex());
                EXPECT_EQ(client.Request(RequestHex(0x180, 1, own)), AnswerHex(0x180, own, value));
                EXPECT_EQ(client.Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int k = 0; k < clients; ++k)
        EXPECT_EQ(bus.Element(0x180, static_cast<uint16_t>(0x0100 + k)), k * 100 + rounds);
    ExpectTheRestBetweenRequests(defaultGapMs);
}

TEST_F(ThermgateSharedBusTest, TheGapOptionSetsTheRestOnTheWire)
{
    constexpr int gapMs = 120;
    ASSERT_TRUE(StartServer({"--bus-gap", std::to_string(gapMs), adapter.Address()}));
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k) {
        threads.emplace_back([this] {
            TelegramClient client;
            ASSERT_TRUE(client.Connect(Port()));
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(client.Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ExpectTheRestBetweenRequests(gapMs);
}

TEST_F(ThermgateSharedBusTest, WaitingConnectionsDoNotShortenTheRest)
{
    ASSERT_TRUE(StartServer({adapter.Address()}));
    // Connections that are open and say nothing, and connections beyond the
    // limit coming in while a client is busy: none of them may end the rest
    // of the busy client's requests early.
    std::vector<std::unique_ptr<TelegramClient>> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.push_back(std::make_unique<TelegramClient>());
        ASSERT_TRUE(waiting.back()->Connect(Port()));
    }
    TelegramClient busy;
    ASSERT_TRUE(busy.Connect(Port()));
    size_t before = adapter.FrameEvents().size();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(busy.Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
        // One more connection comes and goes after each reply.
        TelegramClient knocking;
        ASSERT_TRUE(knocking.Connect(Port()));
    }
    EXPECT_EQ(adapter.FrameEvents().size(), before + 10);
    ExpectTheRestBetweenRequests(defaultGapMs);
}

TEST_F(ThermgateSharedBusTest, AClientBetweenItsRequestsDelaysNobody)
{
    ASSERT_TRUE(StartServer({adapter.Address()}));
    // The slow client has asked once and keeps its session open.
    TelegramClient slow;
    ASSERT_TRUE(slow.Connect(Port()));
    ASSERT_EQ(slow.Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));

    // Meanwhile another client is served at once, several times.
    TelegramClient quick;
    ASSERT_TRUE(quick.Connect(Port()));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(quick.Request(RequestHex(0x180, 1, 0x0005)), AnswerHex(0x180, 0x0005, 0x00C8));

    // The slow client's session went on beside it: served one session after
    // the other, it would have had to end before the quick client's reply.
    EXPECT_FALSE(slow.PeerClosed());
    EXPECT_EQ(slow.Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
}

}  // namespace
