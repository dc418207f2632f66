// The named options before the device text: port, bind address, allowed
// peers, read-only, client limit; --help and --version; bad options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "ThermgateFixture.h"

namespace {

// A plain connect to address:port; true when it was accepted.
bool Connects(const char* address, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, address, &peer.sin_addr);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    close(fd);
    return connected;
}

std::vector<std::string> Lines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// A connection to the loopback port from the loopback address from
// (127.0.0.x: each is an address of its own to the server); -1 on failure.
int ConnectFrom(const char* from, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to the first line end within timeoutMs; false when none came.
bool ReadOneLine(int fd, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char byte = 0;
    while (byte != '\n') {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, MsLeft(end)) <= 0 || recv(fd, &byte, 1, 0) != 1)
            return false;
    }
    return true;
}

TEST_F(ThermgateTest, HelpAndVersionAnswerOnStandardOutputAndExitZero)
{
    EXPECT_EQ(RunToEnd({"--help"}), 0);
    std::string help = server->Output();
    for (const char* option :
         {"--port", "--bind", "--allow", "--read-only", "--max-clients", "--bus-gap", "--reply-timeout", "--http-port",
          "--http-bind", "simulation", "/dev/", "host[:port]", "ED0xxxxx", "canN", "vcanN", "slcanN", "socketcan:NAME"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(help.find("\ndevice: "), std::string::npos) << "nothing is opened";

    EXPECT_EQ(RunToEnd({"--version"}), 0);
    EXPECT_EQ(server->Output().rfind("thermgate ", 0), 0u) << server->Output();
}

// Each option's line names its value and its default, not the parser's
// type and range texts.
TEST_F(ThermgateTest, HelpShowsTheDefaults)
{
    EXPECT_EQ(RunToEnd({"--help"}), 0);
    const std::vector<std::string> lines = Lines(server->Output());
    struct Case {
        const char* option;
        const char* says;
    } cases[] = {{"--port PORT ", "(default 5524)"},
                 {"--max-clients N ", "(default 8, at most 1024)"},
                 {"--bus-gap MS ", "(default 50)"},
                 {"--reply-timeout MS ", "(default 50)"},
                 {"--monitor-port PORT ", "off by default"},
                 {"--bind ADDR ", "(default: all)"},
                 {"--allow ADDR[/BITS] ", "(default: all)"},
                 {"--http-port PORT ", "off by default"},
                 {"--http-bind ADDR ", "(default: the --bind address)"},
                 {"--http-host NAME ", "repeatable (default: none)"},
                 {"--http-token-file FILE ", "none by default"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const auto line = std::find_if(lines.begin(), lines.end(), [&c](const std::string& text) {
            return text.find(c.option) != std::string::npos;
        });
        ASSERT_NE(line, lines.end()) << server->Output();
        EXPECT_NE(line->find(c.says), std::string::npos) << *line;
    }
    for (const char* parserText : {"INT", " in [", "TEXT"})
        EXPECT_EQ(server->Output().find(parserText), std::string::npos) << parserText << "\n" << server->Output();
}

struct BadOptions {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // the one line that says what is wrong
};

class ThermgateBadOptionTest : public ThermgateTest, public testing::WithParamInterface<BadOptions> {};

TEST_P(ThermgateBadOptionTest, SaysWhatIsWrongShowsTheUsageAndOpensNothing)
{
    EXPECT_EQ(RunToEnd(GetParam().args), 255);
    std::string output = server->Output();
    EXPECT_NE(output.find(std::string("\nthermgate: ") + GetParam().says), std::string::npos) << output;
    EXPECT_NE(output.find(usageText), std::string::npos) << "the usage stays as it is";
    EXPECT_EQ(output.find("\ndevice: "), std::string::npos) << "no device was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThermgateBadOptionTest,
    testing::Values(BadOptions{"PortOutOfRange", {"--port", "65536", "simulation"}, "--port"},
                    BadOptions{"PortNotANumber", {"--port", "x", "simulation"}, "--port"},
                    BadOptions{"MissingValue", {"--max-clients"}, "--max-clients"},
                    BadOptions{"NoClients", {"--max-clients", "0", "simulation"}, "--max-clients"},
                    BadOptions{"GapTooLong", {"--bus-gap", "60001", "simulation"}, "--bus-gap"},
                    BadOptions{"NegativeTimeout", {"--reply-timeout", "-1", "simulation"}, "--reply-timeout"},
                    BadOptions{"RangeOfTooManyBits", {"--allow", "10.0.0.0/33", "simulation"}, "--allow"},
                    BadOptions{"BindToAName", {"--bind", "localhost", "simulation"}, "--bind"},
                    BadOptions{"HttpPortOutOfRange", {"--http-port", "65536", "simulation"}, "--http-port"},
                    BadOptions{"HttpBindToAName", {"--http-bind", "localhost", "simulation"}, "--http-bind"},
                    BadOptions{"HttpBindToMulticast", {"--http-bind", "224.0.0.1", "simulation"}, "--http-bind"},
                    BadOptions{"HttpHostAnAddress", {"--http-host", "10.0.0.1", "simulation"}, "--http-host"},
                    BadOptions{"HttpHostWithAPort", {"--http-host", "heatpump.lan:8080", "simulation"}, "--http-host"},
                    // Texts the old reading widened to every interface or read as octal.
                    BadOptions{"BindWithALeadingBlank", {"--bind", " 127.0.0.1", "simulation"}, "--bind"},
                    BadOptions{"BindWithATrailingBlank", {"--bind", "127.0.0.1 ", "simulation"}, "--bind"},
                    BadOptions{"BindWithALeadingZero", {"--bind", "127.0.0.010", "simulation"}, "--bind"},
                    BadOptions{"BindWithThreeNumbers", {"--bind", "127.0.1", "simulation"}, "--bind"},
                    BadOptions{"BindWithAHexNumber", {"--bind", "0x7f.0.0.1", "simulation"}, "--bind"},
                    BadOptions{"BindToNothing", {"--bind", "", "simulation"}, "--bind"},
                    BadOptions{"BindToBroadcast", {"--bind", "255.255.255.255", "simulation"}, "--bind"},
                    BadOptions{"BindToMulticast", {"--bind", "224.0.0.1", "simulation"}, "--bind"},
                    BadOptions{"UnknownOption", {"--colour", "simulation"}, "unknown option --colour"},
                    // The user's bytes come back escaped, never as what a terminal obeys.
                    BadOptions{"AllowWithEscapes",
                               {"--allow", "\x1b[31mX\a", "simulation"},
                               "--allow: not an address range: \\x1b[31mX\\x07\n"},
                    BadOptions{"BindWithEscapes",
                               {"--bind", "\x1b]0;title\a", "simulation"},
                               "--bind: not a dotted IPv4 address: \"\\x1b]0;title\\x07\"\n"},
                    BadOptions{"UnknownOptionWithEscapes", {"-\x1b[2J", "simulation"}, "unknown option -\\x1b[2J\n"}),
    [](const testing::TestParamInfo<BadOptions>& test) { return std::string(test.param.name); });

TEST_F(ThermgateTest, TwoServersOnFreePortsServeBesideEachOther)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    ProgramUnderTest other(THERMGATE_BIN, {"--port", "0", "simulation"});
    ASSERT_TRUE(other.Start());
    ASSERT_TRUE(other.WaitForOutput("server established: ")) << other.Output();
    uint16_t otherPort = EstablishedPort(other.Output());
    ASSERT_NE(otherPort, 0);
    EXPECT_NE(otherPort, Port());

    TelegramClient client;
    ASSERT_TRUE(client.Connect(otherPort));
    EXPECT_EQ(client.Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
    EXPECT_EQ(Connect()->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
    other.SendSignal(SIGTERM);
    EXPECT_EQ(other.WaitForExit(), 0);
}

// A dotted address that no interface of this host has: the bind fails and
// the program ends, instead of listening on every interface.
TEST_F(ThermgateTest, ABindThatFailsEndsTheProgram)
{
    // 192.0.2.1 is kept for documentation: no host has it.
    EXPECT_EQ(RunToEnd({"--bind", "192.0.2.1", "simulation"}), 255);
    const std::string output = server->Output();
    EXPECT_NE(output.find("TCP/IP server not established"), std::string::npos) << output;
    EXPECT_EQ(output.find("server established"), std::string::npos) << output;
}

TEST_F(ThermgateTest, BindNamesTheAddressItListensOn)
{
    ASSERT_TRUE(StartServer({"--bind", "127.0.0.1", "simulation"}));
    EXPECT_TRUE(server->WaitForOutput("server established: 127.0.0.1:" + std::to_string(Port()) + "\n"));
    EXPECT_EQ(Connect()->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
    // Another loopback address of this host is not listened on.
    EXPECT_FALSE(Connects("127.0.0.2", Port()));
    EXPECT_TRUE(Connects("127.0.0.1", Port()));
}

// The start-up lines name the address each port is bound to; listening on
// every interface, one more line names the addresses clients reach it at,
// and each of them does reach it.
struct StartUpLines {
    const char* name;
    std::vector<std::string> args;
    const char* bound;
    bool monitor;
    bool http = false;
};

void PrintTo(const StartUpLines& c, std::ostream* os)
{
    *os << c.name;
}

class ThermgateStartUpLinesTest : public ThermgateTest, public testing::WithParamInterface<StartUpLines> {};

TEST_P(ThermgateStartUpLinesTest, NameTheAddressBound)
{
    const StartUpLines& c = GetParam();
    if (c.http && !THERMGATE_HTTP_BUILT)
        GTEST_SKIP() << "thermgate is built without its HTTP server";
    ASSERT_TRUE(StartServer(c.args));
    const uint16_t port = Port();
    uint16_t monitorPort = 0;
    if (c.monitor) {
        ASSERT_TRUE(server->WaitForOutput("monitor established: ")) << server->Output();
        monitorPort = EstablishedPort(server->Output(), "monitor established: ");
        ASSERT_NE(monitorPort, 0) << server->Output();
    }
    uint16_t httpPort = 0;
    if (c.http) {
        ASSERT_TRUE(server->WaitForOutput("http established: ")) << server->Output();
        httpPort = EstablishedPort(server->Output(), "http established: ");
        ASSERT_NE(httpPort, 0) << server->Output();
    }
    const bool everywhere = std::string(c.bound) == "0.0.0.0";
    if (everywhere) {
        ASSERT_TRUE(server->WaitForOutput("reachable at ")) << server->Output();
    }
    std::vector<std::string> reachable;
    const std::vector<std::string> lines = Lines(server->Output());
    for (const std::string& line : lines) {
        const std::string marker = "reachable at ";
        if (line.rfind(marker, 0) != 0)
            continue;
        // Without an interface but loopback: only this host reaches it.
        if (line == "reachable at 127.0.0.1 only: no network interface is up")
            continue;
        std::string list = line.substr(marker.size());
        for (size_t at = 0; at <= list.size();) {
            const size_t comma = std::min(list.find(", ", at), list.size());
            reachable.push_back(list.substr(at, comma - at));
            at = comma + 2;
        }
    }
    for (const std::string& address : reachable) {
        SCOPED_TRACE(address);
        in_addr parsed{};
        ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1);
        EXPECT_NE(address.rfind("127.", 0), 0u) << "loopback is left out";
        EXPECT_TRUE(Connects(address.c_str(), port));
        if (c.monitor) {
            EXPECT_TRUE(Connects(address.c_str(), monitorPort));
        }
        if (c.http) {
            EXPECT_TRUE(Connects(address.c_str(), httpPort));
        }
    }
    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
    const std::string output = server->Output();
    const std::string serverLine = "server established: " + std::string(c.bound) + ":" + std::to_string(port) + "\n\n";
    const size_t serverAt = output.find(serverLine);
    EXPECT_NE(serverAt, std::string::npos) << output;
    size_t last = serverAt;
    if (c.monitor) {
        const std::string monitorLine =
            "monitor established: " + std::string(c.bound) + ":" + std::to_string(monitorPort) + "\n\n";
        last = output.find(monitorLine);
        EXPECT_NE(last, std::string::npos) << output;
        EXPECT_GT(last, serverAt) << output;
    }
    if (c.http) {
        const std::string httpLine =
            "http established: " + std::string(c.bound) + ":" + std::to_string(httpPort) + "\n\n";
        const size_t httpAt = output.find(httpLine);
        EXPECT_NE(httpAt, std::string::npos) << output;
        EXPECT_GT(httpAt, last) << "after the telegram and monitor lines\n" << output;
        last = httpAt;
    }
    EXPECT_EQ(server->CountOf("reachable at "), everywhere ? 1u : 0u) << output;
    if (everywhere) {
        EXPECT_GT(output.find("reachable at "), last) << "after the lines of every port\n" << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThermgateStartUpLinesTest,
    testing::Values(
        StartUpLines{"Everywhere", {"simulation"}, "0.0.0.0", false},
        StartUpLines{"EverywhereWithTheMonitor", {"--monitor-port", "0", "simulation"}, "0.0.0.0", true},
        StartUpLines{"BoundToLoopback", {"--bind", "127.0.0.1", "simulation"}, "127.0.0.1", false},
        StartUpLines{
            "BoundWithTheMonitor", {"--bind", "127.0.0.1", "--monitor-port", "0", "simulation"}, "127.0.0.1", true},
        StartUpLines{
            "EverywhereWithHttp", {"--monitor-port", "0", "--http-port", "0", "simulation"}, "0.0.0.0", true, true},
        StartUpLines{"HttpBoundToLoopback",
                     {"--bind", "127.0.0.1", "--http-port", "0", "simulation"},
                     "127.0.0.1",
                     false,
                     true}),
    [](const testing::TestParamInfo<StartUpLines>& test) { return std::string(test.param.name); });

// In a network namespace of its own only loopback exists: the line says
// that nothing but this host reaches the server.
TEST_F(ThermgateTest, WithoutANetworkInterfaceOnlyThisHostReachesIt)
{
    ProgramUnderTest isolated("/usr/bin/unshare", {"-rn", THERMGATE_BIN, "--port", "0", "simulation"});
    if (!std::filesystem::exists("/usr/bin/unshare") || !isolated.Start())
        GTEST_SKIP() << "unshare cannot be run here";
    if (!isolated.WaitForOutput("server established: ") && !isolated.IsRunning())
        GTEST_SKIP() << "no network namespace can be made here:\n" << isolated.Output();
    EXPECT_TRUE(isolated.WaitForOutput("reachable at 127.0.0.1 only: no network interface is up\n"))
        << isolated.Output();
    isolated.SendSignal(SIGTERM);
    EXPECT_EQ(isolated.WaitForExit(), 0);
    EXPECT_EQ(isolated.CountOf("reachable at "), 1u) << isolated.Output();
}

TEST_F(ThermgateTest, ReadOnlyRefusesEveryWriteAndNamesTheElement)
{
    ASSERT_TRUE(StartServer({"--read-only", "simulation"}));
    auto client = Connect();
    const std::string read = RequestHex(0x180, 1, 0x000c);
    std::string before = client->Request(read);
    EXPECT_EQ(client->Request(RequestHex(0x180, 0, 0x000c, 0x0123)), NegativeReplyHex());
    EXPECT_TRUE(server->WaitForOutput("read-only, write refused> ")) << server->Output();
    EXPECT_EQ(client->Request(read), before) << "the value stays";
}

TEST_F(ThermgateTest, ClientBeyondTheLimitIsClosedAndTheOthersAreServed)
{
    ASSERT_TRUE(StartServer({"--max-clients", "1", "simulation"}));
    auto first = Connect();
    ASSERT_EQ(first->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
    auto second = Connect();
    EXPECT_TRUE(second->WaitForClose());
    EXPECT_TRUE(server->WaitForOutput("client 127.0.0.1 refused: 1 clients are served already\n")) << server->Output();
    EXPECT_EQ(first->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
}

// Clients that open one connection per value and close right after the
// reply: each leaves during the rest that follows the reply, and its place
// is free for the next at once, however it closes and however soon the next
// comes.
struct QuickClients {
    const char* name;
    bool reset;       // closes with a reset instead of an orderly close
    int nextAfterMs;  // the next client connects this long after the close
};

void PrintTo(const QuickClients& c, std::ostream* os)
{
    *os << c.name;
}

class ThermgateQuickClientsTest : public ThermgateTest, public testing::WithParamInterface<QuickClients> {};

TEST_P(ThermgateQuickClientsTest, AClosedClientFreesItsPlaceAtOnce)
{
    const QuickClients& c = GetParam();
    ASSERT_TRUE(StartServer({"--max-clients", "1", "simulation"}));
    const std::string read = RequestHex(0x180, 1, 0x000c);
    std::string first;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        auto client = Connect();
        const std::string reply = client->Request(read);
        ASSERT_FALSE(reply.empty()) << "client " << i << " was thrown out\n" << server->Output();
        if (i == 0)
            first = reply;
        EXPECT_EQ(reply, first);
        if (c.reset)
            client->Reset();
        else
            client->Close();
        // Within the server's 50 ms rest after the reply.
        if (c.nextAfterMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.nextAfterMs));
    }
    EXPECT_EQ(server->CountOf("refused"), 0u) << server->Output();
}

INSTANTIATE_TEST_SUITE_P(Clients, ThermgateQuickClientsTest,
                         testing::Values(QuickClients{"CloseThenNextAtOnce", false, 0},
                                         QuickClients{"ResetThenNextAtOnce", true, 0},
                                         QuickClients{"CloseThenNextDuringTheRest", false, 20},
                                         QuickClients{"ResetThenNextDuringTheRest", true, 20}),
                         [](const testing::TestParamInfo<QuickClients>& param) {
                             return std::string(param.param.name);
                         });

// After a run of quick clients, as many clients as there are places start
// together and are all served.
TEST_F(ThermgateTest, AfterQuickClientsAllPlacesAreFree)
{
    ASSERT_TRUE(StartServer({"--max-clients", "8", "simulation"}));
    const std::string read = RequestHex(0x180, 1, 0x000c);
    for (int i = 0; i < 10; ++i) {
        auto client = Connect();
        ASSERT_FALSE(client->Request(read).empty()) << "client " << i << " was thrown out";
    }
    std::vector<std::unique_ptr<TelegramClient>> together;
    for (int i = 0; i < 8; ++i)
        together.push_back(Connect());
    for (size_t i = 0; i < together.size(); ++i)
        EXPECT_FALSE(together[i]->Request(read).empty()) << "client " << i << " of 8 was thrown out";
    EXPECT_EQ(server->CountOf("refused"), 0u) << server->Output();
}

// Only a request that comes during the rest waits for its end: two requests
// sent together get their replies the rest apart.
TEST_F(ThermgateTest, ARequestDuringTheRestWaitsForItsEnd)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    auto client = Connect();
    const std::string read = RequestHex(0x180, 1, 0x000c);
    ASSERT_TRUE(client->Send(read + "\n" + read + "\n"));
    std::string one;
    std::string two;
    ASSERT_TRUE(client->ReadLine(one));
    const auto firstAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->ReadLine(two));
    EXPECT_EQ(one, two);
    // A lower bound only: a loaded machine can make it longer, never shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - firstAt, std::chrono::milliseconds(45));
}

// Out of descriptors: the server neither spins nor floods the console; it
// reports the spell once, lets new clients wait in the backlog and serves
// them once descriptors are free again.
TEST_F(ThermgateTest, OutOfDescriptorsNewClientsWaitAndAreServedLater)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    auto first = Connect();
    const std::string read = RequestHex(0x180, 1, 0x000c);
    const std::string answer = first->Request(read);
    ASSERT_FALSE(answer.empty());

    // The limit drops to what the program holds now: no accept can succeed.
    namespace fs = std::filesystem;
    const fs::path fds = "/proc/" + std::to_string(server->Pid()) + "/fd";
    rlimit before{};
    ASSERT_EQ(prlimit(server->Pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit tight = before;
    size_t open = 0;
    for (auto it = fs::directory_iterator(fds); it != fs::directory_iterator(); ++it)
        ++open;
    tight.rlim_cur = open;
    ASSERT_EQ(prlimit(server->Pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

    std::vector<std::unique_ptr<TelegramClient>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<TelegramClient>());
        ASSERT_TRUE(waiting.back()->Connect(Port()));  // into the backlog
        ASSERT_TRUE(waiting.back()->Send(read + "\n"));
    }
    ASSERT_TRUE(server->WaitForOutput("new clients wait until descriptors are free\n")) << server->Output();
    // The client already served goes on being served meanwhile.
    EXPECT_EQ(first->Request(read), answer);

    ASSERT_EQ(prlimit(server->Pid(), RLIMIT_NOFILE, &before, nullptr), 0);
    for (size_t i = 0; i < waiting.size(); ++i) {
        std::string reply;
        EXPECT_TRUE(waiting[i]->ReadLine(reply)) << "client " << i << " was not served";
        EXPECT_EQ(reply, answer);
    }
    ASSERT_TRUE(server->WaitForOutput("accepting clients again (")) << server->Output();
    EXPECT_EQ(server->CountOf("socket error (accept)"), 1u) << server->Output();
}

// A descriptor limit that cannot hold the clients asked for is refused at
// start; a soft limit below the hard one is raised first.
TEST_F(ThermgateTest, ADescriptorLimitTooSmallForTheClientsIsRefusedAtStart)
{
    ProgramUnderTest tight("/bin/sh",
                           {"-c", "ulimit -n 100 && exec \"$0\" --port 0 --max-clients 50 simulation", THERMGATE_BIN});
    ASSERT_TRUE(tight.Start());
    EXPECT_EQ(tight.WaitForExit(), 255);
    EXPECT_NE(tight.Output().find("thermgate: --max-clients 50 needs 114 open descriptors, but this process may "
                                  "open only 100"),
              std::string::npos)
        << tight.Output();
    EXPECT_EQ(tight.Output().find("server established"), std::string::npos);

    ProgramUnderTest raised("/bin/sh", {"-c",
                                        "ulimit -Sn 100 && ulimit -Hn 200 && exec \"$0\" --port 0 "
                                        "--max-clients 50 simulation",
                                        THERMGATE_BIN});
    ASSERT_TRUE(raised.Start());
    ASSERT_TRUE(raised.WaitForOutput("server established")) << raised.Output();
    raised.SendSignal(SIGTERM);
    EXPECT_EQ(raised.WaitForExit(), 0);
}

// A flood of connections from one address that are all refused, or that
// all end in a reset, gives one console line per kind and address, not one
// per connection.
TEST_F(ThermgateTest, RefusalsAndResetsFromOneAddressDoNotFloodTheConsole)
{
    // The lines are counted once the program has ended: only then has all
    // it printed been read from its output.
    ASSERT_TRUE(StartServer({"--max-clients", "1", "simulation"}));
    auto held = Connect();
    ASSERT_FALSE(held->Request(IdentificationQueryHex()).empty());
    // Beyond the limit: each one is refused.
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(Connect()->WaitForClose()) << i;

    // Clients that reset their connection after a request.
    held.reset();
    for (int i = 0; i < 20; ++i) {
        auto client = Connect();
        ASSERT_TRUE(client->Send(RequestHex(0x180, 1, 0x000c) + "\n"));
        std::string reply;
        ASSERT_TRUE(client->ReadLine(reply)) << i;
        client->Reset();
    }
    // The server still serves.
    EXPECT_FALSE(Connect()->Request(IdentificationQueryHex()).empty());
    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_EQ(server->CountOf("client 127.0.0.1 refused: 1 clients are served already"), 1u) << server->Output();
    // At most one error line came of the resets.
    EXPECT_LE(server->CountOf("socket error"), 1u) << server->Output();

    // From an address outside --allow.
    ASSERT_TRUE(StartServer({"--allow", "10.0.0.0/8", "simulation"}));
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(Connect()->WaitForClose()) << i;
    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_EQ(server->CountOf("client 127.0.0.1 refused: address not allowed"), 1u) << server->Output();
}

// An address range is a dotted address, read as --bind reads it, with an
// optional prefix that is a decimal number 0-32 without leading zeros; a
// range with host bits set is refused with the network it may have meant.
struct RangeCase {
    const char* name;
    const char* range;
    const char* says;  // the refusal after "--allow: "; null: accepted
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThermgateAllowRangeTest : public ThermgateTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(ThermgateAllowRangeTest, IsAcceptedOrRefusedWithItsReason)
{
    const RangeCase& c = GetParam();
    if (c.says == nullptr) {
        // Every accepted case holds 127.0.0.1: this client is served.
        ASSERT_TRUE(StartServer({"--allow", c.range, "simulation"}));
        EXPECT_EQ(Connect()->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
        EXPECT_EQ(server->Output().find("thermgate: "), std::string::npos) << server->Output();
        return;
    }
    EXPECT_EQ(RunToEnd({"--allow", c.range, "simulation"}), 255);
    const std::string output = server->Output();
    EXPECT_NE(output.find(std::string("\nthermgate: --allow: ") + c.says + "\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("server established"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThermgateAllowRangeTest,
    testing::Values(RangeCase{"Address", "127.0.0.1", nullptr}, RangeCase{"Network", "127.0.0.0/8", nullptr},
                    RangeCase{"WholeAddress", "127.0.0.1/32", nullptr}, RangeCase{"Everyone", "0.0.0.0/0", nullptr},
                    RangeCase{"OddPrefix", "127.0.0.0/9", nullptr},
                    RangeCase{"PrefixWithALeadingZero", "127.0.0.0/08", "not an address range: 127.0.0.0/08"},
                    RangeCase{"ZeroPrefixWrittenTwice", "0.0.0.0/00", "not an address range: 0.0.0.0/00"},
                    RangeCase{"AddressWithALeadingZero", "127.0.0.01", "not an address range: 127.0.0.01"},
                    RangeCase{"PrefixWithASign", "127.0.0.0/+8", "not an address range: 127.0.0.0/+8"},
                    RangeCase{"PrefixWithABlank", "127.0.0.0/ 8", "not an address range: 127.0.0.0/ 8"},
                    RangeCase{"EmptyPrefix", "127.0.0.0/", "not an address range: 127.0.0.0/"},
                    RangeCase{"PrefixTooLong", "127.0.0.0/033", "not an address range: 127.0.0.0/033"},
                    RangeCase{"HostBitsSet", "1.2.3.4/24",
                              "not an address range: 1.2.3.4/24 has host bits set; the network is 1.2.3.0/24"},
                    RangeCase{"LoopbackHostWithItsNetwork", "127.0.0.1/8",
                              "not an address range: 127.0.0.1/8 has host bits set; the network is 127.0.0.0/8"},
                    RangeCase{"EveryoneFromAHost", "10.1.2.3/0",
                              "not an address range: 10.1.2.3/0 has host bits set; the network is 0.0.0.0/0"},
                    RangeCase{"OneBitTooMany", "10.1.2.129/25",
                              "not an address range: 10.1.2.129/25 has host bits set; the network is 10.1.2.128/25"}),
    [](const testing::TestParamInfo<RangeCase>& test) { return std::string(test.param.name); });

// Clients that pipeline requests and close after the first reply: the
// server's next sends fail, one per connection. Per client address the
// console gets the first line, then at most one per 10 s with the count of
// those left out.
TEST_F(ThermgateTest, FailedSendsToClientsThatDoNotReadDoNotFloodTheConsole)
{
    // One client at a time: the next connection is served once the server
    // has ended the one before, after its failed send.
    ASSERT_TRUE(StartServer({"--max-clients", "1", "simulation"}));
    const auto start = std::chrono::steady_clock::now();
    const char* const addresses[] = {"127.0.0.2", "127.0.0.3"};
    std::string requests;
    for (int i = 0; i < 4; ++i)
        requests += RequestHex(0x180, 1, 0x000c) + "\n";
    // A line that tells the count comes once a window has passed; every
    // address gets its own.
    const auto countLines = [this](bool counted) {
        size_t count = 0;
        for (const std::string& line : Lines(server->Output()))
            count += line.rfind("SendBuffer error ", 0) == 0 &&
                     (line.find(" more in 10 s)") != std::string::npos) == counted;
        return count;
    };
    const auto countedLines = [&countLines] { return countLines(true); };
    int connections = 0;
    for (int i = 0; countedLines() < std::size(addresses); ++i) {
        const char* address = addresses[i % std::size(addresses)];
        const bool served = WaitUntil([&] {
            const int fd = ConnectFrom(address, Port());
            const bool answered =
                fd >= 0 &&
                send(fd, requests.data(), requests.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(requests.size()) &&
                ReadOneLine(fd, 5000);
            if (fd >= 0)
                close(fd);
            return answered;
        });
        ASSERT_TRUE(served) << address << " was not served\n" << server->Output();
        ++connections;
        ASSERT_LE(countLines(false), std::size(addresses)) << "one first line per address\n" << server->Output();
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << server->Output();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);

    size_t first = 0;
    size_t lines = 0;
    for (const std::string& line : Lines(server->Output())) {
        if (line.rfind("SendBuffer error ", 0) != 0)
            continue;
        ++lines;
        const size_t more = line.find(" more in 10 s)");
        if (more == std::string::npos) {
            ++first;
            continue;
        }
        const size_t count = line.rfind(" (", more);
        ASSERT_NE(count, std::string::npos) << line;
        EXPECT_GT(std::stol(line.substr(count + 2)), 0) << line;
    }
    EXPECT_EQ(first, std::size(addresses)) << "the first line of each address\n" << server->Output();
    const long windows = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() / 10);
    EXPECT_LE(lines, std::size(addresses) * static_cast<size_t>(1 + windows)) << server->Output();
    EXPECT_GT(static_cast<size_t>(connections), 4 * lines) << "the flood went on: many connections to each line";
}

TEST_F(ThermgateTest, AllowServesOnlyTheGivenRanges)
{
    struct Case {
        const char* range;
        bool served;
    } cases[] = {{"10.0.0.0/8", false}, {"127.0.0.0/8", true}, {"127.0.0.1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        ASSERT_TRUE(StartServer({"--allow", "192.168.0.0/16", "--allow", c.range, "simulation"}));
        auto client = Connect();
        if (c.served) {
            EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
        } else {
            EXPECT_TRUE(client->WaitForClose());
            EXPECT_TRUE(server->WaitForOutput("client 127.0.0.1 refused: address not allowed\n"));
        }
        server->SendSignal(SIGTERM);
        EXPECT_EQ(server->WaitForExit(), 0);
    }
}

}  // namespace
