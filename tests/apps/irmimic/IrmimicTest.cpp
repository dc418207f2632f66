// irmimic end to end: the real program on a pseudo-terminal, the test playing
// the PC software on the master side.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramTest.h"
#include "support/PtyPair.h"
#include "support/TelegramText.h"
#include "support/TestFolder.h"

namespace {

const std::string banner = "optical interface simulator\nirmimic - part of the thermgate gateway for Linux\n\n";
const std::string usage =
    "\nusage:\n  irmimic <com dev> [ <scan table name> ] [ \"trace\" ]\n\nexample: irmimic com3 ..\\scan_data.inc \n\n";

// Two controllers: 0x180 with two elements, 0x480 with the software number
// and version that make the identification value 0xe507.
const char* scanTable =
    "static const scan_data scan_data_table[] = {\n"
    "  { 0x180, 0x000c, 0x0045},\n"
    "  { 0x180, 0x000d, 0x0123},\n"
    "  { 0x480, 0x0199, 0x00e5},\n"
    "  { 0x480, 0x019a, 0x0007},\n"
    "};\n";

class IrmimicTest : public ProgramTest {
protected:
    IrmimicTest() : ProgramTest(IRMIMIC_BIN) {}

    void TearDown() override
    {
        ProgramTest::TearDown();
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    std::string ScanFile()
    {
        if (folder.empty()) {
            folder = FreshTestFolder("irmimic_files");
        }
        std::filesystem::path file = folder / "scan.inc";
        std::ofstream(file) << scanTable;
        return file.string();
    }

    // Starts irmimic on the pty (the device argument) followed by the given
    // arguments, and waits until it has put the port into its line settings
    // (2400 baud): from then on every byte written is kept. Success only when
    // our process got that far and still runs; every call site asserts on it.
    //
    //   ASSERT_TRUE(StartOnPty({ScanFile(), "trace"}));
    [[nodiscard]] testing::AssertionResult StartOnPty(std::vector<std::string> argsAfterDevice)
    {
        if (!pty.Ok())
            return testing::AssertionFailure() << "no pseudo-terminal";
        // A terminal left cooked by someone else; irmimic makes it raw.
        if (!pty.SetSlaveCooked())
            return testing::AssertionFailure() << "the pseudo-terminal could not be made cooked";
        std::vector<std::string> args{pty.SlavePath()};
        args.insert(args.end(), argsAfterDevice.begin(), argsAfterDevice.end());
        NewProgram(args);
        if (!program->Start())
            return testing::AssertionFailure() << program->CommandLine() << " could not be started";
        if (!pty.WaitForSlaveSpeed(B2400, 20000))
            return testing::AssertionFailure() << "port not configured by " << program->CommandLine() << ":\n"
                                               << program->Output();
        if (!program->IsRunning())
            return testing::AssertionFailure() << program->CommandLine() << " ended:\n" << program->Output();
        return testing::AssertionSuccess();
    }

    // Sends one telegram and returns the reply as hex (empty when none came).
    std::string Ask(const std::string& hex, int timeoutMs = 5000)
    {
        EXPECT_TRUE(pty.Write(HexToBytes(hex)));
        return BytesToHex(pty.ReadCount(12, timeoutMs));
    }

    // No reply within a generous quiet period.
    void ExpectNoReply(const std::string& bytes)
    {
        EXPECT_TRUE(pty.Write(bytes));
        EXPECT_EQ(BytesToHex(pty.ReadFor(300)), "");
    }

    PtyPair pty;
    std::filesystem::path folder;
};

TEST_F(IrmimicTest, HelpAndVersionAnswerOnStandardOutputAndOpenNothing)
{
    EXPECT_EQ(RunToEnd({"--help"}), 0);
    // The usage line names the plain arguments; the help shows their defaults.
    for (const char* text : {"Usage: irmimic [OPTIONS] <serial device> [ <scan table name> ] [ trace ]\n",
                             "(default: the built-in table)", "(default: off)"})
        EXPECT_NE(program->Output().find(text), std::string::npos) << text << "\n" << program->Output();
    EXPECT_EQ(program->Output().find("not opened"), std::string::npos);
    EXPECT_EQ(RunToEnd({"--version"}), 0);
    EXPECT_EQ(program->Output().rfind("irmimic ", 0), 0u) << program->Output();
    EXPECT_EQ(RunToEnd({"--colour", "/dev/null"}), 255);
    EXPECT_NE(program->Output().find("irmimic: "), std::string::npos) << program->Output();
}

TEST_F(IrmimicTest, AnswersTheIdentificationQueryWithTheIdentificationValue)
{
    ASSERT_TRUE(StartOnPty({ScanFile()}));
    EXPECT_EQ(Ask(IdentificationQueryHex()), ValueReplyHex(0xe507));
}

TEST_F(IrmimicTest, ReadsAndWritesFromTheScanTable)
{
    ASSERT_TRUE(StartOnPty({ScanFile()}));
    EXPECT_EQ(Ask(RequestHex(0x180, 1, 0x000c)), AnswerHex(0x180, 0x000c, 0x0045));
    EXPECT_EQ(Ask(RequestHex(0x180, 1, 0x000d)), AnswerHex(0x180, 0x000d, 0x0123));
    // An element the controller does not have reads as "not available".
    EXPECT_EQ(Ask(RequestHex(0x180, 1, 0x0001)), AnswerHex(0x180, 0x0001, 0x8000));

    EXPECT_EQ(Ask(RequestHex(0x180, 0, 0x000c, 0x0050)), PositiveReplyHex());
    EXPECT_EQ(Ask(RequestHex(0x180, 1, 0x000c)), AnswerHex(0x180, 0x000c, 0x0050));
    // A write of an element without a row is refused.
    EXPECT_EQ(Ask(RequestHex(0x180, 0, 0x0001, 0x0001)), NegativeReplyHex());
}

TEST_F(IrmimicTest, AControllerWithoutRowsGetsTheNegativeReply)
{
    ASSERT_TRUE(StartOnPty({ScanFile()}));
    EXPECT_EQ(Ask(RequestHex(0x300, 1, 0x000c)), NegativeReplyHex());
}

TEST_F(IrmimicTest, WrongChecksumGetsNoReply)
{
    ASSERT_TRUE(StartOnPty({ScanFile()}));
    std::string bytes = HexToBytes(RequestHex(0x180, 1, 0x000c));
    bytes[11] = static_cast<char>(bytes[11] ^ 0x01);
    ExpectNoReply(bytes);
    // The line is still served afterwards.
    EXPECT_EQ(Ask(RequestHex(0x180, 1, 0x000c)), AnswerHex(0x180, 0x000c, 0x0045));
}

TEST_F(IrmimicTest, PartialTelegramBeforeAPauseIsDropped)
{
    ASSERT_TRUE(StartOnPty({ScanFile()}));
    std::string request = HexToBytes(RequestHex(0x180, 1, 0x000c));
    ASSERT_TRUE(pty.Write(request.substr(0, 11)));
    // Taken from the line by irmimic before the pause starts.
    pty.WaitForSlaveWaiting(0, 5000);
    // Longer than the 50 ms limit with room to spare: irmimic measures the
    // gap between the bytes as it takes them, and a loaded machine may hold
    // its receive thread up for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(Ask(RequestHex(0x180, 1, 0x000c)), AnswerHex(0x180, 0x000c, 0x0045));
    EXPECT_EQ(BytesToHex(pty.ReadFor(300)), "");
}

TEST_F(IrmimicTest, TheEchoOfItsOwnAnswerGetsNoReply)
{
    ASSERT_TRUE(StartOnPty({ScanFile()}));
    std::string replies[] = {
        Ask(RequestHex(0x180, 1, 0x000c)),
        Ask(RequestHex(0x180, 0, 0x000d, 0x0124)),
        Ask(RequestHex(0x300, 1, 0x000c)),
        Ask(IdentificationQueryHex()),
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        ASSERT_EQ(reply.size(), 24u);
        ExpectNoReply(HexToBytes(reply));
    }
}

TEST_F(IrmimicTest, TracesEveryTelegramAndTheElementOfAnswers)
{
    ASSERT_TRUE(StartOnPty({ScanFile(), "trace"}));
    std::string read = RequestHex(0x180, 1, 0x000c);
    std::string answer = Ask(read);
    ASSERT_EQ(answer, AnswerHex(0x180, 0x000c, 0x0045));
    ASSERT_TRUE(program->WaitForOutput("send " + answer + "\n"));
    EXPECT_NE(
        program->Output().find("recv " + read + "\nElster 180.000c.0045: AUSSENTEMP = 6.9\nsend " + answer + "\n"),
        std::string::npos);

    // Replies that make no frame get no element line.
    std::string reply = Ask(IdentificationQueryHex());
    ASSERT_TRUE(program->WaitForOutput("send " + reply + "\n"));
    EXPECT_NE(program->Output().find("recv " + IdentificationQueryHex() + "\nsend " + reply + "\n"), std::string::npos);
    EXPECT_EQ(program->CountOf("\nElster "), 1u);
}

TEST_F(IrmimicTest, WithoutTraceItPrintsOnlyTheBanner)
{
    ASSERT_TRUE(StartOnPty({ScanFile()}));
    Ask(RequestHex(0x180, 1, 0x000c));
    EXPECT_EQ(program->CountOf("recv "), 0u);
    EXPECT_EQ(program->CountOf("send "), 0u);
}

TEST_F(IrmimicTest, StopSignalsEndItInOrder)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(StartOnPty({ScanFile()}));
        ASSERT_EQ(Ask(IdentificationQueryHex()).size(), 24u);
        ASSERT_TRUE(program->SendSignal(signal));
        EXPECT_EQ(program->WaitForExit(), 0);
        std::string out = program->Output();
        EXPECT_EQ(out.substr(out.size() - 10), "\nbye-bye\n\n");
        EXPECT_EQ(out.rfind(banner, 0), 0u);
        EXPECT_EQ(out.find("terminated"), std::string::npos);
    }
}

TEST_F(IrmimicTest, AnswersUntilSignalledWithoutAScanFile)
{
    // The built-in table: ask for the identification.
    ASSERT_TRUE(StartOnPty({"trace"}));
    std::string reply = Ask(IdentificationQueryHex());
    EXPECT_EQ(reply.substr(0, 16), "5555555555555555");
    EXPECT_TRUE(program->WaitForOutput("recv " + IdentificationQueryHex()));
    program->SendSignal(SIGTERM);
    EXPECT_EQ(program->WaitForExit(), 0);
}

struct UsageCase {
    std::vector<std::string> args;
};

class IrmimicUsageTest : public IrmimicTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(IrmimicUsageTest, WrongArgumentCountsPrintTheUsage)
{
    EXPECT_EQ(RunToEnd(GetParam().args), 255);
    EXPECT_EQ(program->Output(), banner + usage);
}

INSTANTIATE_TEST_SUITE_P(Arguments, IrmimicUsageTest,
                         testing::Values(UsageCase{{}}, UsageCase{{"trace"}}, UsageCase{{"com3", "a.inc", "b"}},
                                         UsageCase{{"com3", "a.inc", "b", "trace"}},
                                         UsageCase{{"com3", "a.inc", "b", "c"}}));

TEST_F(IrmimicTest, AMissingScanTableIsReportedWithTheUsage)
{
    EXPECT_EQ(RunToEnd({"com3", "missing.inc"}), 255);
    EXPECT_EQ(program->Output(), banner + "\nscan table \"missing.inc\" not loaded\n" + usage);
}

TEST_F(IrmimicTest, OnlyLowerCaseTraceSwitchesTracingOn)
{
    // "TRACE" is an ordinary argument: the scan-table name.
    EXPECT_EQ(RunToEnd({"com3", "TRACE"}), 255);
    EXPECT_NE(program->Output().find("\nscan table \"TRACE\" not loaded\n"), std::string::npos);
}

TEST_F(IrmimicTest, ADeviceThatCannotBeOpenedEndsWithTheOpenMessages)
{
    EXPECT_EQ(RunToEnd({"/dev/no-such-optical-port", "trace"}), 255);
    EXPECT_EQ(program->Output(), banner +
                                     "No such file or directory\ninitialization failed\n"
                                     "device \"/dev/no-such-optical-port\" not opened\n");
}

}  // namespace
