// thermgate under a service manager: the notify messages on the manager's
// socket, the journal's priority prefixes, and a console that stays
// readable with several traced sessions and hostile clients.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "ThermgateFixture.h"
#include "support/NotifyListener.h"

namespace {

class ThermgateServiceTest : public ThermgateTest {
protected:
    // Starts thermgate with extra environment entries and waits until it
    // listens.
    [[nodiscard]] testing::AssertionResult StartWith(std::vector<std::string> args,
                                                     std::vector<std::string> environment)
    {
        NewProgram(std::move(args), std::move(environment));
        if (!server->Start())
            return testing::AssertionFailure() << server->CommandLine() << " could not be started";
        return ServerEstablished();
    }

    static std::vector<std::string> Lines(const std::string& output)
    {
        std::vector<std::string> lines;
        std::istringstream stream(output);
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        return lines;
    }
};

// A socket name of the running test's own.
std::string NotifyName(bool abstract)
{
    std::string unique = "thermgate_service_" + std::to_string(getpid()) + "_" +
                         testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : unique)
        c = c == '/' ? '_' : c;
    return abstract ? "@" + unique : "/tmp/" + unique;
}

class ThermgateNotifyTest : public ThermgateServiceTest, public testing::WithParamInterface<bool> {};

TEST_P(ThermgateNotifyTest, TellsTheManagerReadyStatusWatchdogAndStopping)
{
    NotifyListener manager(NotifyName(GetParam()));
    ASSERT_TRUE(manager.IsBound()) << manager.Name();
    ASSERT_TRUE(StartWith({"simulation"}, {"NOTIFY_SOCKET=" + manager.Name(), "WATCHDOG_USEC=200000"}));

    ASSERT_TRUE(manager.WaitFor("READY=1")) << manager.Seen();
    EXPECT_NE(server->Output().find("server established: "), std::string::npos) << "ready only once the server listens";
    EXPECT_TRUE(manager.WaitFor("STATUS=device simulation, 0 clients")) << manager.Seen();
    EXPECT_TRUE(manager.WaitFor("WATCHDOG=1")) << manager.Seen();

    // The status follows the clients.
    auto first = Connect();
    EXPECT_TRUE(manager.WaitFor("STATUS=device simulation, 1 client")) << manager.Seen();
    auto second = Connect();
    EXPECT_TRUE(manager.WaitFor("STATUS=device simulation, 2 clients")) << manager.Seen();
    second->Close();
    EXPECT_TRUE(manager.WaitFor("STATUS=device simulation, 1 client")) << manager.Seen();
    first->Close();
    EXPECT_TRUE(manager.WaitFor("STATUS=device simulation, 0 clients")) << manager.Seen();
    // The watchdog still pings.
    EXPECT_TRUE(manager.WaitFor("WATCHDOG=1")) << manager.Seen();

    ASSERT_TRUE(server->SendSignal(SIGTERM));
    EXPECT_TRUE(manager.WaitFor("STOPPING=1")) << manager.Seen();
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_NE(server->Output().find("\nbye-bye\n"), std::string::npos) << server->Output();
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, ThermgateNotifyTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Abstract" : "Path"; });

TEST_F(ThermgateServiceTest, NotifiesNothingWithoutTheManagersSocket)
{
    // A manager's socket the program is not told about gets nothing, and the
    // program runs and ends as always.
    NotifyListener manager(NotifyName(false));
    ASSERT_TRUE(manager.IsBound()) << manager.Name();
    ASSERT_TRUE(StartWith({"simulation"}, {"WATCHDOG_USEC=200000"}));
    auto client = Connect();
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
    ASSERT_TRUE(server->SendSignal(SIGTERM));
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_FALSE(manager.WaitFor("READY=1", 0)) << manager.Seen();
    EXPECT_TRUE(manager.Messages().empty()) << manager.Seen();
}

// Every line of the output carries a priority prefix.
void ExpectEveryLinePrefixed(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        const bool prefixed = line.size() >= 3 && line[0] == '<' && std::strchr("3467", line[1]) != nullptr &&
                              line[1] != '\0' && line[2] == '>';
        EXPECT_TRUE(prefixed) << "line without priority: \"" << line << "\"";
    }
}

// "<what>" followed by exactly 24 lower-case hexadecimal digits.
bool IsTraceLine(const std::string& line, const std::string& what)
{
    if (line.size() != what.size() + 24 || line.compare(0, what.size(), what) != 0)
        return false;
    for (size_t i = what.size(); i < line.size(); ++i)
        if (std::strchr("0123456789abcdef", line[i]) == nullptr || line[i] == '\0')
            return false;
    return true;
}

TEST_F(ThermgateServiceTest, JournalLinesCarryTheirPriority)
{
    // --allow lets only another network in: the test's own client is
    // refused with a warning; trace lines are trace.
    ASSERT_TRUE(StartWith({"--allow", "10.1.2.0/24", "simulation", "trace"},
                          {"JOURNAL_STREAM=" + std::string(ProgramUnderTest::outputStreamId)}));
    EXPECT_EQ(server->Output().rfind(std::string("<6>") + bannerTitle, 0), 0u) << server->Output();
    EXPECT_TRUE(server->WaitForOutput("\n<6>\n<6>device: simulation\n<6>Kennwort: 0x")) << server->Output();
    EXPECT_TRUE(server->WaitForOutput("\n<6>server established: ")) << server->Output();
    auto refused = Connect();
    EXPECT_TRUE(refused->WaitForClose());
    EXPECT_TRUE(server->WaitForOutput("\n<4>client 127.0.0.1 refused: address not allowed\n")) << server->Output();
    ASSERT_TRUE(server->SendSignal(SIGTERM));
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_NE(server->Output().find("\n<6>\n<6>bye-bye\n"), std::string::npos) << server->Output();
    ExpectEveryLinePrefixed(Lines(server->Output()));
}

TEST_F(ThermgateServiceTest, JournalTraceLinesAreTrace)
{
    ASSERT_TRUE(
        StartWith({"simulation", "trace"}, {"JOURNAL_STREAM=" + std::string(ProgramUnderTest::outputStreamId)}));
    auto client = Connect();
    const std::string request = IdentificationQueryHex();
    EXPECT_EQ(client->Request(request), ValueReplyHex(BuiltInIdentification()));
    EXPECT_TRUE(server->WaitForOutput("\n<7>recv: " + request + "\n<7>send: ")) << server->Output();
    ExpectEveryLinePrefixed(Lines(server->Output()));
}

TEST_F(ThermgateServiceTest, JournalErrorsAreErrors)
{
    // A device that names no adapter ends the program with an error line.
    NewProgram({"/nonexistent/ttyACM9"}, {"JOURNAL_STREAM=" + std::string(ProgramUnderTest::outputStreamId)});
    ASSERT_TRUE(server->Start());
    EXPECT_EQ(server->WaitForExit(), 255);
    EXPECT_NE(server->Output().find("\n<3>can () not opened\n<3>\n"), std::string::npos) << server->Output();
    ExpectEveryLinePrefixed(Lines(server->Output()));
}

TEST_F(ThermgateServiceTest, AnotherStreamKeepsTheOutputAsItIs)
{
    const char* values[] = {"1:1", "0:0", "garbage", ""};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(StartWith({"simulation"}, {std::string("JOURNAL_STREAM=") + value}));
        ASSERT_TRUE(server->SendSignal(SIGTERM));
        EXPECT_EQ(server->WaitForExit(), 0);
        const std::string output = server->Output();
        EXPECT_EQ(output.rfind(bannerTitle, 0), 0u) << output;
        EXPECT_NE(output.find("\n\ndevice: simulation\nKennwort: 0x"), std::string::npos) << output;
        EXPECT_NE(output.find("\n\n\nbye-bye\n"), std::string::npos) << output;
        EXPECT_EQ(output.find('<'), std::string::npos) << output;
    }
}

TEST_F(ThermgateServiceTest, TraceEscapesControlBytesOfClients)
{
    ASSERT_TRUE(StartServer({"simulation", "trace"}));
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"a line with escape sequences", "0d\x1b[2J\x1b]0;owned\x07zz\n", "recv: 0d\\x1b[2J\\x1b]0;owned\\x07zz\n"},
        {"a carriage return before the line end", "0d00\r\n", "recv: 0d00\\x0d\n"},
        {"a line broken off", "\x1b[31mred", "broken \\x1b[31mred\n"},
        {"bytes above ASCII",
         std::string("\xc3\xb6\x9b"
                     "1m",
                     5),
         "broken \\xc3\\xb6\\x9b1m\n"},
        {"a line without line end", std::string(30, 'a') + "\x1b[6n" + "bb",
         "no LF " + std::string(30, 'a') + "\\x1b[6nbb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = Connect();
        ASSERT_TRUE(client->Send(c.bytes));
        EXPECT_TRUE(client->WaitForClose());
        EXPECT_TRUE(server->WaitForOutput(c.shown)) << server->Output();
    }
    const std::string output = server->Output();
    for (char c : output) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\n')
            ADD_FAILURE() << "control byte " << static_cast<int>(byte) << " reached the console:\n" << output;
    }
}

TEST_F(ThermgateServiceTest, LinesOfSessionsTracedAtOnceNeverMix)
{
    ASSERT_TRUE(StartServer({"simulation", "trace"}));
    constexpr int clients = 6;
    constexpr int requests = 8;
    std::vector<std::unique_ptr<TelegramClient>> connections;
    for (int i = 0; i < clients; ++i) {
        connections.push_back(Connect());
        ASSERT_TRUE(connections.back()->IsConnected());
    }
    // Each client reads a different element, so its lines can be told apart.
    std::vector<std::thread> sessions;
    std::vector<int> answered(clients, 0);
    for (int i = 0; i < clients; ++i) {
        sessions.emplace_back([&, i] {
            const std::string request = RequestHex(0x180, 1, static_cast<uint16_t>(0x0100 + i));
            for (int r = 0; r < requests; ++r)
                answered[i] += connections[i]->Request(request).size() == 24 ? 1 : 0;
        });
    }
    for (std::thread& session : sessions)
        session.join();
    for (int i = 0; i < clients; ++i)
        EXPECT_EQ(answered[i], requests) << "client " << i;
    ASSERT_TRUE(server->WaitForOutputCount("send: ", clients * requests));

    // Every trace line is a whole line of one session: "recv: " with a
    // request as sent, or "send: " with a reply.
    int receivedLines = 0;
    int sentLines = 0;
    const std::vector<std::string> lines = Lines(server->Output());
    bool pastStartUp = false;
    for (const std::string& line : lines) {
        // The start-up ends with the server's line and where it is reached.
        if (line.rfind("server established: ", 0) == 0 || line.rfind("reachable at ", 0) == 0) {
            pastStartUp = true;
            continue;
        }
        if (!pastStartUp || line.empty())
            continue;
        if (IsTraceLine(line, "recv: "))
            ++receivedLines;
        else if (IsTraceLine(line, "send: "))
            ++sentLines;
        else
            ADD_FAILURE() << "malformed line: \"" << line << "\"";
    }
    EXPECT_EQ(receivedLines, clients * requests);
    EXPECT_EQ(sentLines, clients * requests);
}

}  // namespace
