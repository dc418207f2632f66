// thermgate on a serial ASCII CAN adapter that is pulled and plugged in again
// at the same path, as a USB serial adapter is: the program opens a symlink
// in the test's folder, which points at the pseudo-terminal of the adapter
// in use (and nowhere while it is pulled).
#include <filesystem>

#include "AdapterFixture.h"
#include "support/VirtualPtyAdapter.h"

namespace {

// Short names: the device path (folder named after the test) must stay
// within the 122 characters a device text may have.
class SerialLoss : public ThermgateAdapterTest<VirtualPtyAdapter> {
protected:
    // Points the program's device path at target, replacing the link at once.
    void PointDeviceAt(const std::string& target)
    {
        if (directory.empty())
            directory = FreshTestFolder("thermgate_files");
        device = directory / "adapter";
        std::filesystem::path fresh = directory / "adapter.new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(target, fresh);
        std::filesystem::rename(fresh, device);
    }

    std::filesystem::path device;
};

// Reported once, requests refused meanwhile, reopened with the set-up when back.
TEST_F(SerialLoss, PulledAndBack)
{
    PointDeviceAt(adapter.SlavePath());
    ASSERT_TRUE(StartServer({device.string()}));
    auto client = Connect();
    ASSERT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));

    size_t pulledAt = server->OutputSize();
    adapter.Unplug();
    // The device node goes with the adapter.
    PointDeviceAt((directory / "no-adapter").string());
    ASSERT_TRUE(server->WaitForOutput("adapter connection lost\n", ProgramUnderTest::defaultTimeoutMs, pulledAt));

    // Meanwhile requests get the negative reply and the session goes on.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), NegativeReplyHex());
    }

    size_t pluggedAt = server->OutputSize();
    size_t wireBefore = adapter.Wire().size();
    ASSERT_TRUE(adapter.Plug());
    PointDeviceAt(adapter.SlavePath());
    ASSERT_TRUE(server->WaitForOutput("adapter connection restored\n", 30000, pluggedAt));

    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    // The new adapter was set up before it carried any frame.
    const std::string setUp = "\rC\rX1\rV\rS1\rO\r";
    EXPECT_EQ(adapter.Wire().substr(wireBefore, setUp.size()), setUp);

    std::string outage = server->Output().substr(pulledAt);
    EXPECT_EQ(server->CountOf("lost"), 1u) << outage;
    EXPECT_EQ(outage.find("Input/output error"), std::string::npos) << outage;

    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
}

}  // namespace
