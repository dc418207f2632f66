// thermgate on a USB CAN adapter: the real program loads the fake CANAL
// library through its library search path and talks to the virtual
// controllers behind it.
#include <fstream>
#include <sstream>

#include "ThermgateFixture.h"

namespace {

const std::string busTiming = "; 0; 13; 2; 1; 100";

// The 28-byte record the driver hands the library for an Elster request
// from 0x680, as the fake logs it.
std::string SendLine(uint8_t type, uint16_t receiver, uint16_t index, uint16_t value)
{
    uint8_t r[28] = {};
    r[8] = 0x80;
    r[9] = 0x06;
    r[12] = 7;
    r[13] = static_cast<uint8_t>(((receiver >> 7) << 4) | type);
    r[14] = static_cast<uint8_t>(receiver & 0x7F);
    r[15] = 0xFA;
    r[16] = static_cast<uint8_t>(index >> 8);
    r[17] = static_cast<uint8_t>(index);
    r[18] = static_cast<uint8_t>(value >> 8);
    r[19] = static_cast<uint8_t>(value);
    std::string line = "send";
    char hex[4];
    for (uint8_t b : r) {
        snprintf(hex, sizeof hex, " %02x", b);
        line += hex;
    }
    return line + " timeout 20\n";
}

class ThermgateUsbTest : public ThermgateTest {
protected:
    // Launches thermgate with the given folder as its library search path;
    // the fake logs what the driver did into this test's own folder. Success
    // once the process runs, whether it comes up or not.
    [[nodiscard]] testing::AssertionResult LaunchUsb(std::vector<std::string> args, const std::string& libraryFolder)
    {
        logPath = WriteFile("fakecanal.log", "");
        NewProgram(std::move(args), {"LD_LIBRARY_PATH=" + libraryFolder, "FAKECANAL_LOG=" + logPath});
        if (!server->Start())
            return testing::AssertionFailure() << server->CommandLine() << " could not be started";
        return testing::AssertionSuccess();
    }

    // Launches thermgate on the fake library and waits until it listens.
    [[nodiscard]] testing::AssertionResult StartUsb(std::vector<std::string> args, const std::string& libraryFolder)
    {
        testing::AssertionResult launched = LaunchUsb(std::move(args), libraryFolder);
        return launched ? ServerEstablished() : launched;
    }

    std::string Log() const
    {
        std::ifstream file(logPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string logPath;
};

TEST_F(ThermgateUsbTest, ServesReadsAndWritesThroughTheAdapterLibrary)
{
    ASSERT_TRUE(StartUsb({"ED012345"}, FAKECANAL_DIR));
    EXPECT_NE(server->Output().find("\ndevice: ED012345\nKennwort: 0x2a0f  Version: 42-15\n"), std::string::npos);
    EXPECT_EQ(Log().rfind("open ED012345" + busTiming + " flags 0 -> 7\n", 0), 0u) << Log();

    auto client = Connect();
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(0x2A0F));
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    EXPECT_EQ(client->Request(RequestHex(0x180, 0, 0x0005, 0x00D0)), PositiveReplyHex());
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x0005)), AnswerHex(0x180, 0x0005, 0x00D0));

    // The write went out once and was read back with the written value still
    // in its value bytes; no other entry point was touched.
    std::string log = Log();
    EXPECT_NE(log.find(SendLine(1, 0x180, 0x000C, 0)), std::string::npos) << log;
    EXPECT_NE(log.find(SendLine(0, 0x180, 0x0005, 0x00D0) + SendLine(1, 0x180, 0x0005, 0x00D0)), std::string::npos)
        << log;
    EXPECT_EQ(log.find("unexpected"), std::string::npos) << log;

    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
}

TEST_F(ThermgateUsbTest, LibraryUnderItsSecondNameIsTaken)
{
    ASSERT_TRUE(StartUsb({"ED012345"}, FAKECANAL_ALT_DIR));
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
}

TEST_F(ThermgateUsbTest, DeviceTextOfTwentyCharactersOpensTheAdapter)
{
    ASSERT_TRUE(StartUsb({"ED0123456789ABCDEFGH"}, FAKECANAL_DIR));
    EXPECT_NE(server->Output().find("\ndevice: ED0123456789ABCDEFGH\n"), std::string::npos);
    EXPECT_EQ(Log().rfind("open ED0123456789ABCDEFGH" + busTiming + " flags 0", 0), 0u) << Log();
}

TEST_F(ThermgateUsbTest, OverLongRecordIsTracedWithEightBytesAndTheReadStillAnswered)
{
    ASSERT_TRUE(StartUsb({"ED012345", "trace"}, FAKECANAL_DIR));
    auto client = Connect();
    // 0x302's adapter sends a record claiming 12 data bytes ahead of the answer.
    EXPECT_EQ(client->Request(RequestHex(0x302, 1, 0x0010)), AnswerHex(0x302, 0x0010, 0x4321));
    EXPECT_TRUE(server->WaitForOutput("     302 00 [8] 4c 4f 4e 47 52 45 43 21  LONGREC!\n")) << server->Output();
}

// Adapters that cannot be opened: the program names the device and fails.
struct OpenFailure {
    const char* what;
    const char* device;
    const char* folder;       // library search path
    bool libraryMessage;      // "libusb2can.so not loaded" printed
    const char* shownDevice;  // in "can (...) not opened"
    bool reachesLibrary;      // CanalOpen called
};

void PrintTo(const OpenFailure& f, std::ostream* os)
{
    *os << f.what;
}

class ThermgateUsbFailureTest : public ThermgateUsbTest, public testing::WithParamInterface<OpenFailure> {};

TEST_P(ThermgateUsbFailureTest, PrintsWhyAndEndsWithFailure)
{
    const OpenFailure& f = GetParam();
    // An empty folder stands for a system without the library.
    std::string folder =
        f.folder != nullptr ? f.folder : std::filesystem::path(WriteFile("empty", "")).parent_path().string();
    ASSERT_TRUE(LaunchUsb({f.device}, folder));
    EXPECT_EQ(server->WaitForExit(), 255);
    std::string output = server->Output();
    EXPECT_EQ(output.find("libusb2can.so not loaded\n") != std::string::npos, f.libraryMessage) << output;
    EXPECT_NE(output.find(std::string("can (") + f.shownDevice + ") not opened\n\n"), std::string::npos) << output;
    EXPECT_EQ(Log().find("open ") != std::string::npos, f.reachesLibrary) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Usb, ThermgateUsbFailureTest,
    testing::Values(OpenFailure{"LibraryMissing", "ED012345", nullptr, true, "ED012345", false},
                    OpenFailure{"EntryPointMissing", "ED012345", FAKECANAL_MISSING_DIR, true, "ED012345", false},
                    OpenFailure{"DeviceTextOf21Characters", "ED0123456789ABCDEFGHI", FAKECANAL_DIR, false, "", false},
                    OpenFailure{"AdapterNotPluggedIn", "ED0REFUSE1", FAKECANAL_DIR, false, "ED0REFUSE1", true}),
    [](const testing::TestParamInfo<OpenFailure>& param) { return std::string(param.param.what); });

// Under the service's MemoryDenyWriteExecute=yes, a vendor library that asks
// for an executable stack cannot load: the program says so and how to allow
// it. The kernel's own switch for it (PR_SET_MDWE, Linux 6.3) stands in for
// the service manager; it holds across exec.
TEST_F(ThermgateUsbTest, ALibraryThatNeedsWritableCodeNamesTheDropIn)
{
    logPath = WriteFile("fakecanal.log", "");
    const char* wrapper =
        "import ctypes, os, sys\n"
        "if ctypes.CDLL(None, use_errno=True).prctl(65, 1, 0, 0, 0) != 0:\n"
        "    sys.exit(77)\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n";
    ProgramUnderTest guarded("/usr/bin/python3", {"-c", wrapper, THERMGATE_BIN, "--port", "0", "ED012345"},
                             {"LD_LIBRARY_PATH=" FAKECANAL_EXECSTACK_DIR, "FAKECANAL_LOG=" + logPath});
    ASSERT_TRUE(guarded.Start());
    const int status = guarded.WaitForExit();
    if (status == 77)
        GTEST_SKIP() << "this kernel cannot deny writable code to a process";
    EXPECT_EQ(status, 255);
    const std::string output = guarded.Output();
    EXPECT_NE(output.find("cannot enable executable stack"), std::string::npos) << output;
    EXPECT_NE(output.find("MemoryDenyWriteExecute=no in a drop-in"), std::string::npos) << output;
    EXPECT_NE(output.find("libusb2can.so not loaded\n"), std::string::npos) << output;

    // Without the switch the same library loads and serves.
    ASSERT_TRUE(StartUsb({"ED012345"}, FAKECANAL_EXECSTACK_DIR));
    EXPECT_EQ(Connect()->Request(IdentificationQueryHex()).empty(), false);
}

}  // namespace
