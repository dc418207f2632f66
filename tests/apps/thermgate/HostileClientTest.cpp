// Clients that misbehave must leave thermgate serving the next one, without
// leaking a descriptor.
#include <functional>

#include "ThermgateFixture.h"
#include "can/ComfortTelegram.h"

namespace {

struct Hostile {
    const char* what;
    // Misbehaves on a connected client.
    std::function<void(TelegramClient&)> act;
    // The server closes the connection without a reply.
    bool expectCloseWithoutReply;
};

std::string Megabyte(char fill)
{
    std::string bytes(1 << 20, fill);
    return bytes;
}

std::vector<Hostile> TextCases()
{
    return {
        {"garbage bytes", [](TelegramClient& c) { c.Send(std::string("\x01\xff zz qq \x7f\n", 10)); }, true},
        {"a lone LF", [](TelegramClient& c) { c.Send("\n"); }, true},
        {"36 characters without LF", [](TelegramClient& c) { c.Send(std::string(36, 'a')); }, true},
        {"a megabyte of data", [](TelegramClient& c) { c.Send(Megabyte('x')); }, true},
        {"a megabyte of line ends", [](TelegramClient& c) { c.Send(Megabyte('\n')); }, true},
        {"connects and says nothing", [](TelegramClient&) {}, true},
        {"half a line, then nothing", [](TelegramClient& c) { c.Send("0d000d01"); }, true},
        {"connection reset",
         [](TelegramClient& c) {
             c.Send("0d000d");
             c.Reset();
         },
         false},
        {"requests, then gone at once",
         [](TelegramClient& c) {
             std::string three;
             for (int i = 0; i < 3; ++i)
                 three += IdentificationQueryHex() + "\n";
             c.Send(three);
             c.Reset();
         },
         false},
    };
}

std::vector<Hostile> BinaryCases()
{
    return {
        {"garbage bytes", [](TelegramClient& c) { c.Send("\x01\x02\x03"); }, true},
        {"a megabyte of start bytes", [](TelegramClient& c) { c.Send(Megabyte('\x0d')); }, true},
        {"connects and says nothing", [](TelegramClient&) {}, true},
        {"five bytes, then nothing", [](TelegramClient& c) { c.Send(HexToBytes("0d000d0100")); }, true},
        {"connection reset",
         [](TelegramClient& c) {
             c.Send(HexToBytes("0d00"));
             c.Reset();
         },
         false},
    };
}
}  // namespace

class ThermgateHostileTest : public ThermgateTest {
protected:
    // A well-behaved client gets its reply.
    void ExpectServing(bool binary)
    {
        TelegramClient client;
        ASSERT_TRUE(client.Connect(Port()));
        std::string reply;
        if (binary) {
            ASSERT_TRUE(client.Send(HexToBytes(IdentificationQueryHex())));
            ASSERT_TRUE(client.ReadBytes(12, reply));
            EXPECT_EQ(BytesToHex(reply), ValueReplyHex(BuiltInIdentification()));
        } else {
            EXPECT_EQ(client.Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
        }
    }

    void Run(bool binary, const std::vector<Hostile>& cases)
    {
        // Nothing is connected yet: the listening socket and what the program opened at start.
        const int baseline = DescriptorCount();
        ExpectServing(binary);
        for (const Hostile& h : cases) {
            SCOPED_TRACE(h.what);
            {
                TelegramClient client;
                ASSERT_TRUE(client.Connect(Port()));
                h.act(client);
                if (h.expectCloseWithoutReply) {
                    EXPECT_TRUE(client.WaitForClose());
                    EXPECT_EQ(client.Pending(), "");
                }
            }
            ExpectServing(binary);
            EXPECT_TRUE(server->IsRunning());
        }
        EXPECT_TRUE(WaitForDescriptorCount(baseline)) << DescriptorCount() << " descriptors, " << baseline << " before";
    }
};

TEST_F(ThermgateHostileTest, TextFramingSurvivesEveryHostileClient)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    Run(false, TextCases());
}

TEST_F(ThermgateHostileTest, BinaryFramingSurvivesEveryHostileClient)
{
    ASSERT_TRUE(StartServer({"simulation", "binary_protocol"}));
    Run(true, BinaryCases());
}

TEST_F(ThermgateHostileTest, TracedServerSurvivesGarbage)
{
    // The trace prints received text, control bytes escaped.
    ASSERT_TRUE(StartServer({"simulation", "trace"}));
    Run(false, {TextCases()[0], TextCases()[3]});
}
