// irmimic on a serial port that hangs up and comes back at the same path (a
// pulled and re-plugged USB serial adapter): the program opens a symlink in
// the test's folder that points at the pseudo-terminal in use, and nowhere
// while the port is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/ProgramTest.h"
#include "support/PtyPair.h"
#include "support/TelegramText.h"
#include "support/TestFolder.h"

namespace {

// Short names: the folder is named after the test and the device path must
// stay within the 122 characters a device text may have.
class PortLoss : public ProgramTest {
protected:
    PortLoss() : ProgramTest(IRMIMIC_BIN) {}

    void TearDown() override
    {
        ProgramTest::TearDown();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }

    // Points the program's device path at target, replacing the link at once.
    void PointDeviceAt(const std::string& target)
    {
        if (folder.empty())
            folder = FreshTestFolder("irmimic_files");
        device = folder / "port";
        std::filesystem::path fresh = folder / "port.new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(target, fresh);
        std::filesystem::rename(fresh, device);
    }

    // Sends one telegram and returns the reply as hex (empty when none came).
    std::string Ask(const std::string& hex)
    {
        EXPECT_TRUE(pty->Write(HexToBytes(hex)));
        return BytesToHex(pty->ReadCount(12, 5000));
    }

    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    std::filesystem::path folder;
    std::filesystem::path device;
};

// Reported once, reopened with the optical line settings when back, and
// answering again.
TEST_F(PortLoss, GoneAndBack)
{
    ASSERT_TRUE(pty->Ok());
    PointDeviceAt(pty->SlavePath());
    NewProgram({device.string()});
    ASSERT_TRUE(program->Start());
    ASSERT_TRUE(pty->WaitForSlaveSpeed(B2400, 20000)) << "port not configured";
    const std::string reply = Ask(IdentificationQueryHex());
    ASSERT_EQ(reply.size(), 24u);

    size_t goneAt = program->OutputSize();
    pty.reset();
    PointDeviceAt((folder / "no-port").string());
    ASSERT_TRUE(program->WaitForOutput("adapter connection lost\n", ProgramUnderTest::defaultTimeoutMs, goneAt));

    pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->Ok());
    PointDeviceAt(pty->SlavePath());
    ASSERT_TRUE(program->WaitForOutput("adapter connection restored\n", 30000, goneAt));
    ASSERT_TRUE(pty->WaitForSlaveSpeed(B2400, 20000)) << "port not configured again";
    EXPECT_EQ(Ask(IdentificationQueryHex()), reply);

    std::string outage = program->Output().substr(goneAt);
    EXPECT_EQ(program->CountOf("lost"), 1u) << outage;
    EXPECT_EQ(outage.find("Input/output error"), std::string::npos) << outage;

    program->SendSignal(SIGTERM);
    EXPECT_EQ(program->WaitForExit(), 0);
}

}  // namespace
