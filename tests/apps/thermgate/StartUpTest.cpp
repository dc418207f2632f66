// Start-up messages, command line and exit status of thermgate.
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "ThermgateFixture.h"
#include "can/ComfortTelegram.h"
#include "dictionary/ElsterEntry.h"
#include "dictionary/ValueFormat.h"
#include "platform/NetHelpers.h"
#include "support/LoopbackSocket.h"

namespace {

// The start-up lines for an identification value, as thermgate prints them.
std::string IdentificationLine(uint16_t value)
{
    char version[ValueTextSize];
    FormatValue(version, et_version, value);
    char line[128];
    snprintf(line, sizeof line, "Kennwort: 0x%4.4x  Version: %s\n", value, version);
    return line;
}

// Listening on every interface, the line names 0.0.0.0.
std::string EstablishedLine(uint16_t port)
{
    return "server established: 0.0.0.0:" + std::to_string(port) + "\n\n";
}

}  // namespace

TEST_F(ThermgateTest, SimulationPrintsBannerDeviceIdentificationAndPort)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    // This process indexed the same built-in table at start-up.
    std::string expected =
        "\ndevice: simulation\n" + IdentificationLine(BuiltInIdentification()) + EstablishedLine(Port());
    ASSERT_TRUE(server->WaitForOutput(expected)) << server->Output();
    std::string output = server->Output();
    EXPECT_EQ(output.rfind(bannerTitle, 0), 0u) << "the title line comes first, with a UTF-8 \xc3\xb6";
    size_t second = std::string(bannerTitle).size();
    size_t end = output.find('\n', second);
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(end, second) << "a maker's notice follows the title";
    EXPECT_NE(BuiltInIdentification(), 0) << "the built-in table holds an identification";
}

TEST_F(ThermgateTest, SimulAbbreviationWorksLikeSimulation)
{
    ASSERT_TRUE(StartServer({"simul"}));
    EXPECT_TRUE(server->WaitForOutput("\ndevice: simulation\n"));
    auto client = Connect();
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
}

TEST_F(ThermgateTest, ScanTableFileGivesIdentificationAndValues)
{
    std::string table = WriteFile("table.txt",
                                  "scan of a test installation\n"
                                  "{ 0x180, 0x000c, 0x0123 },\n"
                                  "{ 0x180, 0x0011, 0x8000 },\n"
                                  "{ 0x601, 0x0199, 0x0012 },\n"
                                  "{ 0x601, 0x019a, 0x0034 },\n");
    ASSERT_TRUE(StartServer({"simulation", table, "trace"}));
    EXPECT_TRUE(server->WaitForOutput(IdentificationLine(0x1234))) << server->Output();
    EXPECT_TRUE(server->WaitForOutput("Version: 18-52\n"));

    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000c)), AnswerHex(0x180, 0x000c, 0x0123));
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x0022)), AnswerHex(0x180, 0x0022, 0x8000))
        << "an element the controller does not have reads as not available";
    EXPECT_EQ(client->Request(RequestHex(0x301, 1, 0x000c)), NegativeReplyHex())
        << "a controller without rows does not answer";
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(0x1234));
    // trace is on: the session shows what it received and sent.
    EXPECT_TRUE(server->WaitForOutput("recv: 0d000d01000b000000000026\n"));
    EXPECT_TRUE(server->WaitForOutput("send: " + ValueReplyHex(0x1234) + "\n"));
}

TEST_F(ThermgateTest, ScanTableFileWithoutSoftwareNumberKeepsTheBuiltInIdentification)
{
    std::string table = WriteFile("table.txt", "scan without identification\n{ 0x180, 0x000c, 0x0123 },\n");
    ASSERT_TRUE(StartServer({"simulation", table}));
    EXPECT_TRUE(server->WaitForOutput(IdentificationLine(BuiltInIdentification()))) << server->Output();
    auto client = Connect();
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000c)), AnswerHex(0x180, 0x000c, 0x0123));
}

struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> expected;  // in this order
};

void PrintTo(const BadCommandLine& c, std::ostream* os)
{
    *os << c.name;
}

class ThermgateCommandLineTest : public ThermgateTest, public ::testing::WithParamInterface<BadCommandLine> {};

TEST_P(ThermgateCommandLineTest, PrintsUsageAndFails)
{
    const BadCommandLine& c = GetParam();
    EXPECT_EQ(RunToEnd(c.args), 255);
    std::string output = server->Output();
    EXPECT_EQ(output.rfind(bannerTitle, 0), 0u);
    size_t at = 0;
    for (const std::string& text : c.expected) {
        size_t found = output.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing (in order): " << text << "\nin:\n" << output;
        if (found != std::string::npos)
            at = found + text.size();
    }
    const bool misplaced = std::any_of(c.expected.begin(), c.expected.end(), [](const std::string& text) {
        return text.find("named options come before") != std::string::npos;
    });
    EXPECT_EQ(output.find("named options come before") != std::string::npos, misplaced) << output;
    EXPECT_EQ(output.find("server established"), std::string::npos);
    EXPECT_EQ(output.find("bye-bye"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThermgateCommandLineTest,
    ::testing::Values(BadCommandLine{"NoArgument", {}, {usageText, "can () not opened\n\n"}},
                      BadCommandLine{"OptionsInWrongOrder", {"COM1", "trace", "binary_protocol"}, {usageText}},
                      BadCommandLine{"DeviceWithScanTable", {"COM1", "table.txt"}, {usageText}},
                      BadCommandLine{"TooManyArguments", {"simulation", "a.txt", "b.txt"}, {usageText}},
                      // A named option after the device is read as a device word.
                      BadCommandLine{
                          "NamedOptionAfterTheDevice",
                          {"simulation", "--max-clients", "2"},
                          {usageText, "thermgate: named options come before the device text (--max-clients)\n"}},
                      BadCommandLine{"NamedOptionWithItsValueAfterTheWords",
                                     {"simulation", "trace", "--bus-gap=10"},
                                     {usageText, "thermgate: named options come before the device text (--bus-gap)\n"}},
                      BadCommandLine{"HelpAfterTheDevice",
                                     {"COM1", "--help"},
                                     {usageText, "thermgate: named options come before the device text (--help)\n"}},
                      BadCommandLine{"MissingScanTable",
                                     {"simulation", "/nonexistent/table.txt", "trace"},
                                     {"\nscan table \"/nonexistent/table.txt\": No such file or directory\n",
                                      "\ncould scan table \"/nonexistent/table.txt\" not load\n", usageText}}),
    [](const ::testing::TestParamInfo<BadCommandLine>& param) { return std::string(param.param.name); });

TEST_F(ThermgateTest, WrongOptionOrderOpensNothing)
{
    // With a positional argument the usage text is the end: no attempt to open anything.
    EXPECT_EQ(RunToEnd({"COM1", "trace", "binary_protocol"}), 255);
    EXPECT_EQ(server->Output().find("can ("), std::string::npos) << server->Output();
}

TEST_F(ThermgateTest, DeviceWithOptionsInTheirOrderIsValid)
{
    // A valid command line whose device text selects no driver (no host either).
    EXPECT_EQ(RunToEnd({"0.0.0.0", "binary_protocol", "trace"}), 255);
    std::string output = server->Output();
    EXPECT_EQ(output.find("usage:"), std::string::npos) << output;
    EXPECT_NE(output.find("can () not opened\n\n"), std::string::npos) << output;
}

TEST_F(ThermgateTest, OptionsInTheirOrderAreValid)
{
    ASSERT_TRUE(StartServer({"simulation", "binary_protocol", "trace"}));
    EXPECT_EQ(server->Output().find("usage:"), std::string::npos);
    auto client = Connect();
    ASSERT_TRUE(client->Send(HexToBytes(IdentificationQueryHex())));
    std::string reply;
    ASSERT_TRUE(client->ReadBytes(12, reply));
    EXPECT_EQ(BytesToHex(reply), ValueReplyHex(BuiltInIdentification()));
}

namespace {

// A listener of the test's own on thermgate's port, taken before thermgate
// starts so that thermgate cannot bind it.
class PortHolder {
public:
    PortHolder() : held(BindSettings{INADDR_ANY, 0, true}) { listening = held.Listen(4); }

    bool Listening() const { return listening; }
    // The port held, as thermgate's --port option takes it.
    std::string Port() const { return std::to_string(held.Port()); }
    uint16_t Number() const { return held.Port(); }
    // A connection waits to be accepted (the kernel completes it before the
    // client's connect returns, so there is nothing to wait for).
    bool HasConnection() const
    {
        pollfd entry{held.Fd(), POLLIN, 0};
        return poll(&entry, 1, 0) == 1;
    }

private:
    LoopbackSocket held;
    bool listening = false;
};

}  // namespace

TEST_F(ThermgateTest, BusyPortIsReportedAndFails)
{
    PortHolder holder;
    ASSERT_TRUE(holder.Listening());

    EXPECT_EQ(RunToEnd({"--port", holder.Port(), "simulation"}), 255);
    std::string output = server->Output();
    size_t error = output.find("socket error (bind) 10048: EADDRINUSE\n");
    EXPECT_NE(error, std::string::npos) << output;
    EXPECT_NE(output.find("TCP/IP server not established\n\n", error), std::string::npos) << output;
}

TEST_F(ThermgateTest, AServerThatCannotListenStopsTheTestBeforeItsClientConnects)
{
    PortHolder holder;
    ASSERT_TRUE(holder.Listening());

    testing::AssertionResult started = StartServer({"--port", holder.Port(), "simulation"});
    EXPECT_FALSE(started);
    EXPECT_NE(std::string(started.message()).find("TCP/IP server not established"), std::string::npos)
        << started.message();
    EXPECT_EQ(server->WaitForExit(), 255);

    // A test body as the tests write it, its failures captured here: the
    // failed start ends it before its client would send anything.
    bool carriedOn = false;
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter capture(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        [&] {
            ASSERT_TRUE(StartServer({"--port", holder.Port(), "simulation"}));
            carriedOn = true;
            TelegramClient client;
            client.Connect(holder.Number());
            client.Send(std::string(36, 'a'));
        }();
    }
    EXPECT_FALSE(carriedOn);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
    EXPECT_FALSE(holder.HasConnection()) << "the test's client connected to a listener it did not start";

    // The check sees a connection when there is one.
    TelegramClient client;
    ASSERT_TRUE(client.Connect(holder.Number()));
    EXPECT_TRUE(holder.HasConnection());
}
