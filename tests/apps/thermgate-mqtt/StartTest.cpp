// The start of thermgate-mqtt as a new user and the service manager meet
// it: a stop signal at any point of the start ends it, without a
// configuration it says how to get one, and its help shows the defaults.
#include "BridgeFixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The element of every configuration here.
const char* const outsideTemperature = "[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\n";

struct Start {
    const char* name;
    const char* mqtt;        // lines of [mqtt]; DIR stands for the test's folder
    bool configIsFifo;       // --config names a FIFO
    std::vector<int> ended;  // the exit statuses that tell an end on its own or by the signal
};

void PrintTo(const Start& start, std::ostream* out)
{
    *out << start.name;
}

constexpr int endedBySigterm = 128 + SIGTERM;

// Each once held the bridge in its start (or might: a broker that is not
// there yet) for longer than a service manager waits.
const Start starts[] = {
    {"broker_and_server_away", "", false, {0, endedBySigterm}},
    {"ca_file_fifo", "ca_file = \"DIR/fifo\"", false, {1, endedBySigterm}},
    {"password_file_dev_zero", "user = \"u\"\npassword_file = \"/dev/zero\"", false, {1, endedBySigterm}},
    {"config_fifo", "", true, {1, endedBySigterm}},
};

std::string WithFolder(std::string text, const std::string& folder)
{
    for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + folder.size()))
        text.replace(at, 3, folder);
    return text;
}

class StartTest : public BridgeTest, public ::testing::WithParamInterface<Start> {};

}  // namespace

TEST_P(StartTest, SigtermEndsTheBridgeAtOnceWhereverItsStartIs)
{
    const Start& start = GetParam();
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Ports nothing listens on: neither the broker nor the server answers.
    brokerPort = FreeLoopbackPort();
    serverPort = FreeLoopbackPort();
    std::string config = (folder / "fifo").string();
    if (!start.configIsFifo) {
        config = (folder / "mqtt.toml").string();
        std::ofstream(config) << "gateway = \"t\"\n[server]\nport = " << serverPort << "\n[mqtt]\nport = " << brokerPort
                              << "\n"
                              << WithFolder(start.mqtt, folder.string()) << "\n"
                              << outsideTemperature;
    }
    bridge = std::make_unique<ProgramUnderTest>(THERMGATE_MQTT_BIN, std::vector<std::string>{"--config", config});
    ASSERT_TRUE(bridge->Start());
    // At once: the signal finds the bridge wherever its start is.
    bridge->SendSignal(SIGTERM);
    const int status = bridge->WaitForExit();
    EXPECT_NE(status, ProgramUnderTest::timedOut) << bridge->Output();
    EXPECT_NE(std::find(start.ended.begin(), start.ended.end(), status), start.ended.end()) << status << "\n"
                                                                                            << bridge->Output();

    // Left alone, it ends on its own where it cannot run, naming why.
    if (start.ended.front() != 1)
        return;
    ProgramUnderTest alone(THERMGATE_MQTT_BIN, {"--config", config});
    ASSERT_TRUE(alone.Start());
    EXPECT_EQ(alone.WaitForExit(), 1) << alone.Output();
    EXPECT_NE(alone.Output().find("not a regular file"), std::string::npos) << alone.Output();
}

INSTANTIATE_TEST_SUITE_P(Starts, StartTest, ::testing::ValuesIn(starts),
                         [](const ::testing::TestParamInfo<Start>& param) { return param.param.name; });

TEST_F(BridgeTest, WithoutAConfigurationTheReasonAndTheWaysToOne)
{
    const std::string missing = (folder / "mqtt.toml").string();
    ProgramUnderTest bridgeRun(THERMGATE_MQTT_BIN, {"--config", missing});
    ASSERT_TRUE(bridgeRun.Start());
    EXPECT_EQ(bridgeRun.WaitForExit(), 1) << bridgeRun.Output();
    const std::string output = bridgeRun.Output();
    EXPECT_NE(output.find(missing + ": cannot be read: No such file or directory\n"), std::string::npos) << output;
    EXPECT_NE(output.find("thermgate-mqtt --init -o " + missing + ","), std::string::npos) << output;
    EXPECT_NE(output.find("/usr/share/doc/thermgate/mqtt.toml.example"), std::string::npos) << output;

    // A file that is there but cannot be read is no first start: its reason
    // alone.
    ProgramUnderTest folderRun(THERMGATE_MQTT_BIN, {"--config", folder.string()});
    ASSERT_TRUE(folderRun.Start());
    EXPECT_EQ(folderRun.WaitForExit(), 1) << folderRun.Output();
    EXPECT_NE(folderRun.Output().find(folder.string() + ": cannot be read: not a regular file but a directory\n"),
              std::string::npos)
        << folderRun.Output();
    EXPECT_EQ(folderRun.Output().find("--init"), std::string::npos) << folderRun.Output();
}

TEST(ThermgateMqttHelp, ShowsDefaultsInsteadOfTypeNames)
{
    ProgramUnderTest help(THERMGATE_MQTT_BIN, {"--help"});
    ASSERT_TRUE(help.Start());
    EXPECT_EQ(help.WaitForExit(), 0);
    const std::string output = help.Output();
    for (const char* shown : {"--config FILE", "default: /etc/thermgate/mqtt.toml", "--server HOST[:PORT]",
                              "default: 127.0.0.1:5524", "-o FILE", "2 when the file of -o cannot be written"})
        EXPECT_NE(output.find(shown), std::string::npos) << shown << "\n" << output;
    for (const char* parserText : {"TEXT", "INT", " in ["})
        EXPECT_EQ(output.find(parserText), std::string::npos) << parserText << "\n" << output;
}
