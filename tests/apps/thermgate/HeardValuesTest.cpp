// A display on the bus reads values of a controller every few seconds: the
// real thermgate on a virtual adapter (network and serial) hears its reads
// and the answers, and sends no request of its own for them, with the
// monitor port and without.
#include <csignal>
#include <chrono>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "support/MonitorClient.h"
#include "support/VirtualDisplay.h"
#include "support/VirtualPtyAdapter.h"
#include "support/VirtualTcpAdapter.h"

namespace {

std::string DeviceOf(const VirtualTcpAdapter& adapter)
{
    return adapter.Address();
}

std::string DeviceOf(const VirtualPtyAdapter& adapter)
{
    return adapter.SlavePath();
}

template <class Adapter>
class HeardValuesTest : public ThermgateAdapterTest<Adapter> {
protected:
    using ThermgateAdapterTest<Adapter>::adapter;
    using ThermgateAdapterTest<Adapter>::bus;
    using ThermgateAdapterTest<Adapter>::server;
    void DisplaysReadsCostNoRequest();
};

using Adapters = testing::Types<VirtualTcpAdapter, VirtualPtyAdapter>;
TYPED_TEST_SUITE(HeardValuesTest, Adapters);

TYPED_TEST(HeardValuesTest, ADisplaysReadsCostNoRequestOfThermgates)
{
    this->DisplaysReadsCostNoRequest();
}

template <class Adapter>
void HeardValuesTest<Adapter>::DisplaysReadsCostNoRequest()
{
    struct Case {
        const char* name;
        bool monitor;
    };
    const Case cases[] = {{"without the monitor port", false}, {"with the monitor port", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        if (c.monitor)
            args = {"--monitor-port", "0"};
        args.push_back(DeviceOf(adapter));
        ASSERT_TRUE(this->StartServer(args));
        MonitorClient monitor;
        if (c.monitor) {
            ASSERT_TRUE(server->WaitForOutput("monitor established: "));
            ASSERT_TRUE(monitor.Connect(EstablishedPort(server->Output(), "monitor established: ")));
            ASSERT_TRUE(monitor.ReadUntil("< hi >"));
            ASSERT_TRUE(monitor.Send("< open can0 >< rawmode >"));
            ASSERT_TRUE(monitor.ReadUntil("< ok >", 30000, 2)) << monitor.Received();
        }
        // What thermgate sent at its start (the identification walk).
        const size_t before = adapter.FrameLines().size();

        VirtualDisplay display(bus, VirtualDisplay::IntoAdapter(adapter),
                               {0x301, 0x180, {0x000C, 0x0005}, std::chrono::milliseconds(100)});
        display.Start();
        ASSERT_TRUE(display.WaitForRounds(5, std::chrono::seconds(60)));
        display.Stop();
        if (c.monitor) {
            // thermgate received the display's reads and the answers to it.
            EXPECT_TRUE(monitor.ReadUntil("3100FA000C0000", 30000, 5)) << monitor.Received();
            EXPECT_TRUE(monitor.ReadUntil("6201FA000500C8", 30000, 5)) << monitor.Received();
        }

        // A client's read goes out alone: nothing else came from thermgate
        // while the display read.
        auto client = this->Connect();
        EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
        const std::vector<std::string> frames = adapter.FrameLines();
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_EQ(frames.back(), "t68073100FA000C0000");
        EXPECT_TRUE(server->IsRunning()) << server->Output();
        ASSERT_TRUE(server->SendSignal(SIGTERM));
        EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
    }
}

}  // namespace
