#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "support/ConsoleCapture.h"
#include "support/TelegramClient.h"
#include "support/TelegramText.h"
#include "TestServer.h"
#include "platform/LoopbackPeer.h"
#include "can/ComfortTelegram.h"

namespace {

// What the session saw, handed from the accept thread to the test.
class Seen {
public:
    void Add(bool result, const std::string& text)
    {
        MutexLock guard(lock);
        results.push_back(result);
        texts.push_back(text);
    }
    std::vector<bool> Results()
    {
        MutexLock guard(lock);
        return results;
    }
    std::vector<std::string> Texts()
    {
        MutexLock guard(lock);
        return texts;
    }

private:
    Mutex lock;
    std::vector<bool> results GUARDED_BY(lock);
    std::vector<std::string> texts GUARDED_BY(lock);
};

}  // namespace

// Runs one session on a fresh server: the client side sends `bytes` and
// closes when closeAfter is set (else stays silent until the session ends).
class ClientFixture : public ::testing::Test {
protected:
    void RunSession(TestServer::Session session, const std::string& bytes, bool closeAfter,
                    ConnectionSettings connections = {})
    {
        TestServer server(std::move(session), 4, connections);
        uint16_t port = server.ListenOnFreePort();
        ASSERT_NE(port, 0);
        ConsoleCapture console;
        {
            TelegramClient client;
            ASSERT_TRUE(client.Connect(port));
            ASSERT_TRUE(client.Send(bytes));
            if (closeAfter)
                client.Close();
            ASSERT_TRUE(server.WaitForServed(1));
            if (client.IsConnected())
                client.WaitForClose(2000);
            received = client.Pending();
        }
        printed = console.Stop();
    }

    Seen seen;
    std::string printed;
    std::string received;
};

struct LineCase {
    const char* name;
    std::string bytes;
    bool closeAfter;
    bool result;
    std::string line;     // the first line as ReceiveLine left it
    std::string message;  // printed with the trace switch on
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiveLineTest : public ClientFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReceiveLineTest, ReadsOneLine)
{
    const LineCase& c = GetParam();
    for (bool traceOn : {true, false}) {
        SCOPED_TRACE(traceOn ? "trace on" : "trace off");
        Seen local;
        RunSession(
            [&](TelegramConnection& client) {
                char line[TelegramConnection::lineBufferSize];
                memset(line, '#', sizeof line);
                bool ok = client.ReceiveLine(line);
                local.Add(ok, line);
            },
            c.bytes, c.closeAfter, ConnectionSettings{false, traceOn, true});
        ASSERT_EQ(local.Results().size(), 1u);
        EXPECT_EQ(local.Results()[0], c.result);
        EXPECT_EQ(local.Texts()[0], c.line);
        EXPECT_EQ(printed, traceOn ? c.message : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveLineTest,
                         ::testing::Values(LineCase{"ThirtyFiveCharactersAndLf", std::string(35, 'a') + "\n", false,
                                                    true, std::string(35, 'a') + "\n", ""},
                                           LineCase{"ThirtySixWithoutLf", std::string(40, 'b'), false, false,
                                                    std::string(36, 'b'), "no LF " + std::string(36, 'b') + "\n"},
                                           LineCase{"LoneLf", "\n", false, false, "", ""},
                                           LineCase{"BrokenByGap", "0d00", false, false, "0d00", "broken 0d00\n"},
                                           LineCase{"BrokenByClose", "0d00", true, false, "0d00", "broken 0d00\n"},
                                           LineCase{"NothingThenClose", "", true, false, "", ""}),
                         [](const ::testing::TestParamInfo<LineCase>& test) { return std::string(test.param.name); });

TEST_F(ClientFixture, NothingBeyondTheLfIsRead)
{
    RunSession(
        [&](TelegramConnection& client) {
            char line[TelegramConnection::lineBufferSize];
            for (int i = 0; i < 2; ++i) {
                bool ok = client.ReceiveLine(line);
                seen.Add(ok, line);
            }
        },
        "first\nsecond\n", false);
    ASSERT_EQ(seen.Texts().size(), 2u);
    EXPECT_EQ(seen.Texts()[0], "first\n");
    EXPECT_EQ(seen.Texts()[1], "second\n");
}

struct BinaryCase {
    const char* name;
    std::string bytes;
    bool requireStartByte;
    bool result;
    std::string telegram;  // hex of the telegram afterwards
    std::string message;   // printed with the trace switch on
};

void PrintTo(const BinaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiveBinaryTest : public ClientFixture, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(ReceiveBinaryTest, ReadsOneTelegram)
{
    const BinaryCase& c = GetParam();
    RunSession(
        [&](TelegramConnection& client) {
            ComfortTelegram t;
            memset(t.bytes, 0x11, sizeof t.bytes);
            bool ok = client.ReceiveBinary(t);
            seen.Add(ok, BytesToHex(std::string(reinterpret_cast<char*>(t.bytes), 12)));
        },
        c.bytes, false, ConnectionSettings{true, true, c.requireStartByte});
    ASSERT_EQ(seen.Results().size(), 1u);
    EXPECT_EQ(seen.Results()[0], c.result);
    EXPECT_EQ(seen.Texts()[0], c.telegram);
    EXPECT_EQ(printed, c.message);
}

const std::string readRequest = RequestHex(0x180, 1, 0x000c);
const std::string badChecksum = readRequest.substr(0, 22) + "00";
const std::string otherStart = WithChecksum("0e" + readRequest.substr(2, 18));

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveBinaryTest,
    ::testing::Values(
        BinaryCase{"Valid", HexToBytes(readRequest), true, true, readRequest, ""},
        BinaryCase{"OtherStartByteRefused", HexToBytes(otherStart), true, false, NegativeReplyHex(), ""},
        BinaryCase{"OtherStartByteWhenNotRequired", HexToBytes(otherStart), false, true, otherStart, ""},
        BinaryCase{"WrongChecksum", HexToBytes(badChecksum), true, false, badChecksum, "recv: checksum error\n"},
        BinaryCase{"FiveBytesThenGap", HexToBytes(readRequest.substr(0, 10)), true, false, NegativeReplyHex(), ""}),
    [](const ::testing::TestParamInfo<BinaryCase>& test) { return std::string(test.param.name); });

TEST_F(ClientFixture, SendLineStripsTrailingBlanksAndAddsOneLf)
{
    RunSession(
        [&](TelegramConnection& client) {
            for (const char* text : {"abc   ", "", "a b ", "x\n"}) {
                char buffer[16];
                strcpy(buffer, text);
                bool ok = client.SendLine(buffer, 100);
                seen.Add(ok, buffer);
            }
        },
        "", false);
    ASSERT_EQ(seen.Texts().size(), 4u);
    EXPECT_EQ(seen.Texts()[0], "abc") << "blanks are removed in place";
    EXPECT_EQ(seen.Texts()[2], "a b");
    for (bool ok : seen.Results())
        EXPECT_TRUE(ok);
    EXPECT_EQ(received, "abc\n\na b\nx\n\n");
}

TEST_F(ClientFixture, SendBinarySendsTwelveBytes)
{
    RunSession(
        [&](TelegramConnection& client) {
            ComfortTelegram t;
            MakeReply(t, false);
            seen.Add(client.SendBinary(t, 100), "");
        },
        "", false);
    ASSERT_EQ(seen.Results().size(), 1u);
    EXPECT_TRUE(seen.Results()[0]);
    EXPECT_EQ(BytesToHex(received), NegativeReplyHex());
}

// One client object serves one connection after the other (as the server's
// accept loop does): bytes that came with the end of one connection are never
// taken for the next.
TEST(TelegramConnectionConnections, BytesLeftFromAnEarlierConnectionAreDropped)
{
    uint16_t port = 0;
    PeerSocket listener = BoundLoopbackSocket(true, &port);
    ASSERT_NE(listener.Get(), -1);
    TelegramConnection client;
    const std::string second[] = {"first\nleft over", "second\n"};
    const std::string expected[] = {"first\n", "second\n"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        PeerSocket peer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = LoopbackAddress(port);
        ASSERT_EQ(connect(peer.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(listener.Readable(5000));
        // The client owns the accepted descriptor from here on.
        int accepted = accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_NE(accepted, -1);
        ASSERT_TRUE(peer.SendAll(second[i]));
        client.Adopt(accepted);
        char line[TelegramConnection::lineBufferSize];
        ASSERT_TRUE(client.ReceiveLine(line));
        EXPECT_EQ(std::string(line), expected[i]);
        client.Disconnect();
    }
}
