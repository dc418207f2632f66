// thermgate on a kernel CAN interface. This machine's kernel has no CAN
// support, so the tests preload a library that hands the program a packet
// socket to a virtual interface of the test instead of a CAN socket; the
// frame records pass through the real reads and writes.
#include <stdlib.h>

#include <cstdio>
#include <thread>

#include "ThermgateFixture.h"
#include "drivers/SocketCanDriver.h"
#include "support/CanPreload.h"
#include "support/VirtualControllers.h"
#include "support/VirtualSocketCan.h"

namespace {

class ThermgateSocketCanTest : public ThermgateTest {
protected:
    void SetUp() override
    {
        bus.Add(0x180, {{0x000C, 0x0045}, {0x0005, 0x00C8}});
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        // A short folder: a socket path has room for 107 characters only.
        char folder[] = "/tmp/thermgate-can.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        socketFolder = folder;
        peerPath = socketFolder + "/peer";
        statePath = socketFolder + "/state";
        ASSERT_TRUE(peer.Listen(peerPath));
        ASSERT_TRUE(WriteCanState(statePath, "up"));
    }

    void TearDown() override
    {
        ThermgateTest::TearDown();
        std::filesystem::remove_all(socketFolder);
    }

    // Launches thermgate on the preload library. Success once it runs.
    [[nodiscard]] testing::AssertionResult Launch(std::vector<std::string> args,
                                                  const std::string& interfaceName = "can0")
    {
        NewProgram(std::move(args), CanPreloadEnvironment(peerPath, statePath, interfaceName));
        if (!server->Start())
            return testing::AssertionFailure() << server->CommandLine() << " could not be started";
        return testing::AssertionSuccess();
    }

    [[nodiscard]] testing::AssertionResult StartOnInterface(std::vector<std::string> args,
                                                            const std::string& interfaceName = "can0")
    {
        testing::AssertionResult launched = Launch(std::move(args), interfaceName);
        return launched ? ServerEstablished() : launched;
    }

    VirtualControllers bus;
    VirtualSocketCan peer{bus};
    std::string socketFolder;
    std::string peerPath;
    std::string statePath;
};

TEST_F(ThermgateSocketCanTest, ServesReadsAndWritesOnTheInterface)
{
    ASSERT_TRUE(StartOnInterface({"can0"}));
    EXPECT_NE(server->Output().find("\ndevice: can0\nKennwort: 0x2a0f  Version: 42-15\n"), std::string::npos);
    EXPECT_EQ(peer.Connections(), 1);

    auto client = Connect();
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(0x2A0F));
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    EXPECT_EQ(client->Request(RequestHex(0x180, 0, 0x0005, 0x00D0)), PositiveReplyHex());
    EXPECT_EQ(bus.Element(0x180, 0x0005), std::optional<uint16_t>(0x00D0));
    EXPECT_EQ(bus.WriteCount(0x180, 0x0005), 1);
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x0005)), AnswerHex(0x180, 0x0005, 0x00D0));
    EXPECT_EQ(peer.BadRecords(), 0);

    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_NE(server->Output().find("bye-bye"), std::string::npos);
}

TEST_F(ThermgateSocketCanTest, AnyInterfaceNameAfterThePrefix)
{
    ASSERT_TRUE(StartOnInterface({"socketcan:hat0"}, "hat0"));
    EXPECT_NE(server->Output().find("\ndevice: socketcan:hat0\n"), std::string::npos);
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
}

// The interface goes away (the peer closes) and stays absent, or is down,
// for a while; then it is back.
class ThermgateSocketCanLossTest : public ThermgateSocketCanTest, public testing::WithParamInterface<const char*> {};

TEST_P(ThermgateSocketCanLossTest, LostInterfaceIsReportedRefusedAndRestored)
{
    ASSERT_TRUE(StartOnInterface({"can0"}));
    auto client = Connect();
    ASSERT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));

    size_t lostAt = server->OutputSize();
    ASSERT_TRUE(WriteCanState(statePath, GetParam()));
    peer.Drop();
    ASSERT_TRUE(server->WaitForOutput("can0: interface lost\n", ProgramUnderTest::defaultTimeoutMs, lostAt));
    // Meanwhile requests get the negative reply and the session goes on.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), NegativeReplyHex());
    }
    // A try that finds the interface missing or down gives its socket up
    // again (each try connects to the peer before it looks the interface up):
    // wait until one has connected and gone.
    ASSERT_TRUE(WaitUntil([&] { return peer.Connections() >= 2 && !peer.IsConnected(); }, 30000));
    EXPECT_EQ(server->CountOf("interface restored"), 0u);

    size_t backAt = server->OutputSize();
    ASSERT_TRUE(WriteCanState(statePath, "up"));
    ASSERT_TRUE(server->WaitForOutput("can0: interface restored\n", 30000, backAt));
    // The restoring try connected before it printed its line, but the peer
    // takes the connection from its backlog in its own time.
    EXPECT_TRUE(peer.WaitForConnections(3, 30000)) << peer.Connections();
    // The wait outlasted the server's 2 s limit for a quiet session.
    client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    EXPECT_EQ(server->CountOf("can0: interface lost\n"), 1u);
    EXPECT_EQ(server->CountOf("can0: interface restored\n"), 1u);
    EXPECT_TRUE(server->IsRunning());

    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(SocketCan, ThermgateSocketCanLossTest, testing::Values("absent", "down"));

TEST_F(ThermgateSocketCanTest, StopWhileWaitingToReopenEndsTheProgram)
{
    ASSERT_TRUE(StartOnInterface({"can0"}));
    ASSERT_TRUE(WriteCanState(statePath, "absent"));
    peer.Drop();
    ASSERT_TRUE(server->WaitForOutput("can0: interface lost\n"));
    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_NE(server->Output().find("bye-bye"), std::string::npos);
}

TEST_F(ThermgateSocketCanTest, BusStateLinesAndRefusalWhileOffTheBus)
{
    ASSERT_TRUE(StartOnInterface({"can0"}));
    auto client = Connect();

    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorController, can_record::controllerRxPassive));
    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorController, can_record::controllerRxPassive));
    ASSERT_TRUE(server->WaitForOutput("can0: bus error passive\n"));
    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorBusOff));
    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorBusOff));
    ASSERT_TRUE(server->WaitForOutput("can0: bus off\n"));
    size_t readsBefore = bus.Requests().size();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), NegativeReplyHex());
    EXPECT_EQ(bus.Requests().size(), readsBefore);

    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorRestarted));
    ASSERT_TRUE(server->WaitForOutput("can0: bus restarted\n"));
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    EXPECT_EQ(server->CountOf("can0: bus error passive\n"), 1u);
    EXPECT_EQ(server->CountOf("can0: bus off\n"), 1u);
    EXPECT_EQ(server->CountOf("can0: bus restarted\n"), 1u);
}

struct OpenFailure {
    const char* name;
    const char* state;
    const char* line;
};

void PrintTo(const OpenFailure& f, std::ostream* os)
{
    *os << f.name;
}

class ThermgateSocketCanFailureTest : public ThermgateSocketCanTest, public testing::WithParamInterface<OpenFailure> {};

TEST_P(ThermgateSocketCanFailureTest, PrintsWhyAndEndsWithFailure)
{
    const OpenFailure& f = GetParam();
    ASSERT_TRUE(WriteCanState(statePath, f.state));
    ASSERT_TRUE(Launch({"can0"}));
    EXPECT_EQ(server->WaitForExit(), 255);
    std::string output = server->Output();
    EXPECT_NE(output.find(f.line), std::string::npos) << output;
    EXPECT_NE(output.find("SocketCAN"), std::string::npos) << output;
    EXPECT_NE(output.find("can (can0) not opened\n\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("server established"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    SocketCan, ThermgateSocketCanFailureTest,
    testing::Values(OpenFailure{"NoCanSupport", "unsupported", "not supported"},
                    OpenFailure{"NoSuchInterface", "absent", "SocketCAN: no interface can0\n"},
                    OpenFailure{"InterfaceDown", "down", "ip link set can0 up type can bitrate 20000\n"}),
    [](const testing::TestParamInfo<OpenFailure>& param) { return std::string(param.param.name); });

// The same against the kernel's virtual CAN interface, where there is one:
//   sudo modprobe vcan && sudo ip link add vcan0 type vcan && sudo ip link set vcan0 up
//   THERMGATE_TEST_VCAN=1 build/tests/tests_apps_thermgate --gtest_filter='*Vcan*'
// The controllers answer through a raw CAN socket of the test's own.
TEST_F(ThermgateTest, VcanInterfaceServesReads)
{
    const char* wanted = getenv("THERMGATE_TEST_VCAN");
    if (wanted == nullptr || std::string(wanted) != "1")
        GTEST_SKIP() << "needs a kernel with CAN support and vcan0 up; set THERMGATE_TEST_VCAN=1 to run";
    VirtualControllers bus;
    bus.Add(0x180, {{0x000C, 0x0045}});
    bus.Add(0x601, {{0x000B, 0x2A0F}});
    SocketCanDriver controllers;
    ASSERT_TRUE(controllers.Open("vcan0").IsOk());
    std::atomic<bool> stop{false};
    std::thread answering([&] {
        while (!stop) {
            CanFrame frame;
            frame.Clear();
            if (!controllers.ReceiveFrame(frame))
                continue;
            for (const VirtualControllers::Output& output : bus.Handle(frame))
                controllers.SendFrame(output.frame);
        }
    });
    struct Join {
        std::atomic<bool>& stopFlag;
        SocketCanDriver& driver;
        std::thread& thread;
        ~Join()
        {
            stopFlag = true;
            driver.CancelReceive();
            thread.join();
        }
    } join{stop, controllers, answering};

    ASSERT_TRUE(StartServer({"vcan0"}));
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
}

}  // namespace
