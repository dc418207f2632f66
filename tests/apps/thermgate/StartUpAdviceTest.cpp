// When thermgate cannot start, the line before its failure note says what a
// user should check: an adapter that never answered its set-up commands, a
// bus on which no controller answered the identification probe, a scan
// table that could not be read (in the system's own words).
#include "AdapterFixture.h"
#include "support/LoopbackSocket.h"
#include "support/PtyPair.h"
#include "support/VirtualPtyAdapter.h"
#include "support/VirtualTcpAdapter.h"

namespace {

// The identification probe tries every row three times: give it time.
constexpr int probeEndMs = 120000;

const char* const controllerAdvice =
    "no controller answered the identification probe (ids 0x601, 0x301, 0x480, 0x500, 0x000): check the bus "
    "wiring and that the bus runs at 20 kbit/s\n";

class ThermgateAdviceTest : public ThermgateTest {
protected:
    // Runs thermgate until it ends on its own; its exit status.
    int RunUntilItGivesUp(std::vector<std::string> args)
    {
        NewProgram(std::move(args));
        if (!server->Start())
            return -1000;
        return server->WaitForExit(probeEndMs);
    }

    // The advice comes before the failure note, and only one advice.
    void ExpectAdviceThenNotOpened(const std::string& advice, const std::string& device)
    {
        const std::string output = server->Output();
        size_t at = output.find(advice);
        ASSERT_NE(at, std::string::npos) << output;
        EXPECT_NE(output.find("can (" + device + ") not opened\n", at + advice.size()), std::string::npos) << output;
        EXPECT_EQ(output.find("no ", at + advice.size()), std::string::npos) << "one advice only:\n" << output;
    }
};

TEST_F(ThermgateAdviceTest, SerialPortWhereNothingAnswersNamesTheDeviceAndTheLineSpeed)
{
    PtyPair silent;  // a port that opens, with nothing behind it
    ASSERT_TRUE(silent.Ok());
    EXPECT_EQ(RunUntilItGivesUp({silent.SlavePath()}), 255);
    ExpectAdviceThenNotOpened("no answer from the adapter on " + silent.SlavePath() +
                                  " to its set-up commands: check that this is the adapter's port and that the "
                                  "adapter runs at 115200 baud\n",
                              silent.SlavePath());
}

TEST_F(ThermgateAdviceTest, NetworkAdapterThatNeverAnswersNamesTheAddress)
{
    // A port that takes connections (the kernel completes them in the
    // backlog) and never says a word.
    LoopbackSocket listener;
    ASSERT_TRUE(listener.Bound());
    ASSERT_TRUE(listener.Listen(4));
    const std::string device = listener.Address();

    int status = RunUntilItGivesUp({device});
    listener.Close();
    EXPECT_EQ(status, 255);
    ExpectAdviceThenNotOpened(
        "no answer from the adapter at 127.0.0.1 to its set-up commands: check that this "
        "address and port are the adapter's ASCII CAN port\n",
        "127.0.0.1");
}

TEST_F(ThermgateAdviceTest, AdapterWithASilentBusNamesTheIdsAndTheBitRate)
{
    struct Case {
        const char* name;
        bool serial;
    } cases[] = {{"serial adapter", true}, {"network adapter", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualControllers nobody;
        VirtualPtyAdapter serial(nobody);
        VirtualTcpAdapter network(nobody);
        ASSERT_TRUE(c.serial ? serial.Start() : network.Start());
        const std::string device = c.serial ? serial.SlavePath() : network.Address();
        EXPECT_EQ(RunUntilItGivesUp({device}), 255);
        ExpectAdviceThenNotOpened(controllerAdvice, c.serial ? device : "127.0.0.1");
    }
}

TEST_F(ThermgateAdviceTest, ScanTableThatCannotBeReadSaysWhyInTheSystemsWords)
{
    struct Case {
        const char* name;
        std::string path;
        std::string why;
    } cases[] = {
        {"missing", "/nonexistent/table.txt", "No such file or directory"},
        {"directory", "/", "Is a directory"},
        {"empty", WriteFile("empty.txt", ""), "the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunUntilItGivesUp({"simulation", c.path}), 255);
        const std::string output = server->Output();
        const std::string advice = "\nscan table \"" + c.path + "\": " + c.why + "\n";
        size_t at = output.find(advice);
        ASSERT_NE(at, std::string::npos) << output;
        EXPECT_NE(output.find("\ncould scan table \"" + c.path + "\" not load\n", at), std::string::npos) << output;
    }
}

TEST_F(ThermgateAdviceTest, ScanTableWithoutRowsIsServedWithAWarning)
{
    const std::string tableFile = WriteFile("passwd", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/:/bin/false\n");
    ASSERT_TRUE(StartServer({"simulation", tableFile}));
    EXPECT_NE(server->Output().find("\nwarning: scan table \"" + tableFile + "\" holds no rows\n"), std::string::npos)
        << server->Output();
    // An empty table: a read finds no row and gets the negative reply.
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000c)), NegativeReplyHex());
}

}  // namespace
