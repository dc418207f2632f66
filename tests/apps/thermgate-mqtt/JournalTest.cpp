// thermgate-mqtt under the journal: every line it prints, on standard output
// and on standard error, starts with the priority of its text.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "support/ProgramUnderTest.h"
#include "support/TestFolder.h"

namespace {

// The journal's stream is the pipe that the test reads: the program's
// standard output and standard error both.
const std::vector<std::string> underTheJournal = {"JOURNAL_STREAM=" + std::string(ProgramUnderTest::outputStreamId)};

void ExpectEveryLinePrefixed(const std::string& output)
{
    EXPECT_FALSE(output.empty());
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        const bool prefixed = line.size() >= 3 && line[0] == '<' && line[1] != '\0' &&
                              std::strchr("3467", line[1]) != nullptr && line[2] == '>';
        EXPECT_TRUE(prefixed) << "line without priority: \"" << line << "\"";
        start = end + 1;
    }
}

struct JournalCheck {
    const char* name;
    const char* text;                   // the file; PATH in expected stands for its path
    int status;                         // of --check-config
    std::vector<const char*> expected;  // whole lines, each with its priority
};

std::string WithPath(const std::string& text, const std::string& path)
{
    std::string out = text;
    const std::string placeholder = "PATH";
    for (size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + path.size()))
        out.replace(at, placeholder.size(), path);
    return out;
}

const JournalCheck journalChecks[] = {
    {"an_error",
     "[[element]]\ncontroller = 0x180\nelement = \"NO_SUCH_ELEMENT\"\ninterval = 60\n",
     1,
     {"\n<3>PATH:3: unknown element \"NO_SUCH_ELEMENT\""}},
    {"a_warning_and_the_verdict",
     "refresh = 900\n[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\n",
     0,
     {"\n<4>PATH:1: warning: refresh is ignored", "\n<6>PATH: fine, 1 elements, topics under thermgate/"}},
};

void PrintTo(const JournalCheck& check, std::ostream* out)
{
    *out << check.name;
}

class CheckConfigJournalTest : public testing::TestWithParam<JournalCheck> {};

TEST_P(CheckConfigJournalTest, LinesCarryTheirPriority)
{
    const JournalCheck& check = GetParam();
    const std::filesystem::path folder = FreshTestFolder("thermgate-mqtt");
    const std::string path = (folder / "mqtt.toml").string();
    std::ofstream(path) << check.text;
    ProgramUnderTest program(THERMGATE_MQTT_BIN, {"--config", path, "--check-config"}, underTheJournal);
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(program.WaitForExit(), check.status) << program.Output();
    // A line end before the first line too, so that each is found whole.
    const std::string output = "\n" + program.Output();
    for (const char* expected : check.expected)
        EXPECT_NE(output.find(WithPath(expected, path)), std::string::npos) << output;
    ExpectEveryLinePrefixed(program.Output());
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckConfigJournalTest, testing::ValuesIn(journalChecks),
                         [](const testing::TestParamInfo<JournalCheck>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace

TEST_F(BridgeTest, JournalLinesOfARunCarryTheirPriority)
{
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(StartServer());
    const std::string config = WriteConfig(standardElements);
    bridge = std::make_unique<ProgramUnderTest>(THERMGATE_MQTT_BIN, std::vector<std::string>{"--config", config},
                                                underTheJournal);
    ASSERT_TRUE(bridge->Start());
    EXPECT_TRUE(bridge->WaitForOutput("<6>thermgate-mqtt ")) << bridge->Output();
    // The broker's callback and the start-up line race: either may come first.
    const std::string connected = "<6>connected to MQTT broker 127.0.0.1:" + std::to_string(brokerPort) + "\n";
    EXPECT_TRUE(bridge->WaitForOutput(connected)) << bridge->Output();
    EXPECT_NE(("\n" + bridge->Output()).find("\n" + connected), std::string::npos) << bridge->Output();
    // A lost server is the bridge's own warning; its return a note.
    const uint16_t port = serverPort;
    ASSERT_TRUE(StopServer());
    EXPECT_TRUE(bridge->WaitForOutput("\n<4>telegram server lost: ", 60000)) << bridge->Output();
    ASSERT_TRUE(StartServer(port));
    EXPECT_TRUE(bridge->WaitForOutput(" reachable again\n", 60000)) << bridge->Output();
    EXPECT_NE(bridge->Output().find("\n<6>telegram server 127.0.0.1:" + std::to_string(port) + " reachable again\n"),
              std::string::npos)
        << bridge->Output();
    // A lost broker is a warning: the bridge copes and reconnects.
    ASSERT_TRUE(StopBroker());
    EXPECT_TRUE(bridge->WaitForOutput("\n<4>MQTT broker connection lost; reconnecting\n")) << bridge->Output();
    ASSERT_TRUE(bridge->SendSignal(SIGTERM));
    EXPECT_EQ(bridge->WaitForExit(), 0);
    EXPECT_TRUE(bridge->WaitForOutput("\n<6>stopping after ")) << bridge->Output();
    ExpectEveryLinePrefixed(bridge->Output());
}
