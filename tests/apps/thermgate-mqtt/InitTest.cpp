// thermgate-mqtt --init against a real thermgate in simulation, answering
// from a small scan table of the test's own: the file it writes, the file
// it leaves alone, its exit statuses, and the bridge running on the file.
#include "BridgeFixture.h"

#include <fstream>
#include <set>
#include <sstream>

#include "support/EstablishedPort.h"

namespace {

// Two controllers: temperatures (one of them not available), set points,
// the mode and a counter pair.
const char* const scanTable =
    "scan table of the --init test\n"
    "{ 0x180, 0x000c, 0x0023 },\n"   // AUSSENTEMP 3.5
    "{ 0x180, 0x000f, 0x0145 },\n"   // VORLAUFISTTEMP 32.5
    "{ 0x180, 0x0016, 0x8000 },\n"   // RUECKLAUFISTTEMP not available
    "{ 0x180, 0x0005, 0x00d2 },\n"   // RAUMSOLLTEMP_I 21.0
    "{ 0x180, 0x0013, 0x01f4 },\n"   // EINSTELL_SPEICHERSOLLTEMP 50.0
    "{ 0x500, 0x000e, 0x01c2 },\n"   // SPEICHERISTTEMP 45.0
    "{ 0x500, 0x0112, 0x0200 },\n"   // PROGRAMMSCHALTER Automatik
    "{ 0x500, 0x0930, 0x0123 },\n"   // WAERMEERTRAG_HEIZ_SUM_KWH 291
    "{ 0x500, 0x0931, 0x000c },\n";  // WAERMEERTRAG_HEIZ_SUM_MWH 12

// What the file must hold of that table, as "<controller> <element>".
const std::set<std::string> expectedElements = {
    "0x180 AUSSENTEMP",      "0x180 VORLAUFISTTEMP",   "0x180 RAUMSOLLTEMP_I",        "0x180 EINSTELL_SPEICHERSOLLTEMP",
    "0x500 SPEICHERISTTEMP", "0x500 PROGRAMMSCHALTER", "0x500 WAERMEERTRAG_HEIZ_SUM",
};

// A survey asks some 140 elements; sanitizer builds on a loaded machine
// are slow.
constexpr int initTimeoutMs = 180000;

std::string Content(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The value of "key = value" in a block of lines, quotes removed.
std::string KeyValue(const std::string& block, const std::string& key)
{
    const size_t at = block.find("\n" + key + " = ");
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 4;
    std::string value = block.substr(start, block.find('\n', start) - start);
    if (value.size() >= 2 && value.front() == '"')
        value = value.substr(1, value.find('"', 1) - 1);
    return value;
}

// "<controller> <element>" of every [[element]] table of a file.
std::set<std::string> ElementsOf(const std::string& text)
{
    std::set<std::string> elements;
    for (size_t at = text.find("[[element]]"); at != std::string::npos;) {
        const size_t next = text.find("[[element]]", at + 1);
        const std::string block = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        elements.insert(KeyValue(block, "controller") + " " + KeyValue(block, "element"));
        at = next;
    }
    return elements;
}

struct InitRun {
    int status = ProgramUnderTest::notStarted;
    std::string output;
};

class InitTest : public BridgeTest {
protected:
    // thermgate in simulation on a free port, answering from the table.
    bool StartServerWithTable(const std::string& table)
    {
        const std::string path = (folder / "scan.txt").string();
        std::ofstream(path) << table;
        server = std::make_unique<ProgramUnderTest>(THERMGATE_BIN,
                                                    std::vector<std::string>{"--port", "0", "simulation", path});
        if (!server->Start() || !server->WaitForOutput("server established"))
            return false;
        serverPort = EstablishedPort(server->Output());
        return serverPort != 0;
    }

    InitRun Program(std::vector<std::string> args)
    {
        ProgramUnderTest program(THERMGATE_MQTT_BIN, std::move(args));
        InitRun run;
        if (!program.Start())
            return run;
        run.status = program.WaitForExit(initTimeoutMs);
        run.output = program.Output();
        return run;
    }

    InitRun Init(const std::string& output, uint16_t port)
    {
        std::vector<std::string> args = {"--init", "--server", "127.0.0.1:" + std::to_string(port)};
        if (!output.empty())
            args.insert(args.end(), {"-o", output});
        return Program(args);
    }
};

}  // namespace

TEST_F(InitTest, WritesAFileOfWhatAnsweredThatTheBridgeRunsOn)
{
    ASSERT_TRUE(StartServerWithTable(scanTable));
    const std::string path = (folder / "init.toml").string();
    const InitRun first = Init(path, serverPort);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find(path + ": 7 elements of 0x180, 0x500"), std::string::npos) << first.output;
    const std::string text = Content(path);
    EXPECT_EQ(ElementsOf(text), expectedElements) << text;
    EXPECT_NE(text.find("\n[server]"), std::string::npos);
    EXPECT_NE(text.find("\nport = " + std::to_string(serverPort) + "\n"), std::string::npos) << text;

    const InitRun check = Program({"--config", path, "--check-config"});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("fine, 7 elements"), std::string::npos) << check.output;

    // The same -o again: refused, the file as it was.
    const InitRun second = Init(path, serverPort);
    EXPECT_EQ(second.status, 2) << second.output;
    EXPECT_NE(second.output.find(path), std::string::npos) << second.output;
    EXPECT_EQ(Content(path), text);

    // Without -o the same text goes to standard output (only the minute in
    // its first line may differ).
    const InitRun printed = Init("", serverPort);
    EXPECT_EQ(printed.status, 0) << printed.output;
    const std::string body = text.substr(text.find("\ngateway = "));
    EXPECT_NE(printed.output.find(body), std::string::npos) << printed.output;

    // The bridge on the file, with the test's broker in place of the
    // template's: every element listed gets a value published.
    ASSERT_TRUE(StartBroker());
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    std::string bridged = text;
    const std::string templatePort = "\nport = 1883 ";
    ASSERT_NE(bridged.find(templatePort), std::string::npos);
    bridged.replace(bridged.find(templatePort), templatePort.size(), "\nport = " + std::to_string(brokerPort) + " ");
    const std::string bridgePath = (folder / "bridge.toml").string();
    std::ofstream(bridgePath) << bridged;
    ASSERT_TRUE(StartBridge(bridgePath));
    const std::string gateway = KeyValue("\n" + text, "gateway");
    ASSERT_FALSE(gateway.empty());
    for (const std::string& element : expectedElements) {
        // "0x180 AUSSENTEMP": thermgate/<gateway>/180/AUSSENTEMP
        const std::string topic = "thermgate/" + gateway + "/" + element.substr(2, 3) + "/" + element.substr(6);
        EXPECT_GE(probe->WaitForMessage(
                      [&](const MqttMessage& message) { return message.topic == topic && !message.payload.empty(); }),
                  0)
            << topic;
    }
}

TEST_F(InitTest, ExitStatusesTellWhatWentWrong)
{
    // A port bound but not listening refuses connections, and nothing else
    // can take it while the socket is held.
    LoopbackSocket refusing;
    ASSERT_TRUE(refusing.Bound());
    const std::string unreachedPath = (folder / "unreached.toml").string();
    const InitRun unreached = Init(unreachedPath, refusing.Port());
    refusing.Close();
    EXPECT_EQ(unreached.status, 3) << unreached.output;
    EXPECT_NE(unreached.output.find("cannot reach 127.0.0.1:"), std::string::npos) << unreached.output;
    EXPECT_FALSE(std::filesystem::exists(unreachedPath));

    // A server whose bus has no controller of the ids asked.
    ASSERT_TRUE(StartServerWithTable("scan table without a common controller\n{ 0x700, 0x000c, 0x0023 },\n"));
    const std::string nobodyPath = (folder / "nobody.toml").string();
    const InitRun nobody = Init(nobodyPath, serverPort);
    EXPECT_EQ(nobody.status, 1) << nobody.output;
    EXPECT_NE(nobody.output.find("no controller answered"), std::string::npos) << nobody.output;
    EXPECT_FALSE(std::filesystem::exists(nobodyPath));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
        << "only the scan table is left in the folder";
}

namespace {

struct Unwritable {
    const char* name;
    const char* output;  // below the test's folder
    const char* line;    // after the output's path
};

void PrintTo(const Unwritable& c, std::ostream* out)
{
    *out << c.name;
}

// Each fails for root too, which the tests may run as.
const Unwritable unwritables[] = {
    {"existing_file", "plain", ": exists already, left as it is\n"},
    {"missing_folder", "no-such-folder/mqtt.toml", ": cannot be written: No such file or directory\n"},
    {"below_a_regular_file", "plain/mqtt.toml", ": cannot be written: Not a directory\n"},
};

class InitOutputTest : public InitTest, public ::testing::WithParamInterface<Unwritable> {};

}  // namespace

TEST_P(InitOutputTest, AnOutputThatCannotBeWrittenIsRefusedBeforeTheSurvey)
{
    std::ofstream(folder / "plain") << "a file of the user's\n";
    const std::string output = (folder / GetParam().output).string();
    // No server at all: a survey would end in exit 3, so 2 tells that none
    // was made.
    const InitRun run = Init(output, FreeLoopbackPort());
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(output + GetParam().line), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("cannot reach"), std::string::npos) << run.output;
    EXPECT_EQ(Content((folder / "plain").string()), "a file of the user's\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
        << "nothing is left beside the user's file";
}

INSTANTIATE_TEST_SUITE_P(Outputs, InitOutputTest, ::testing::ValuesIn(unwritables),
                         [](const ::testing::TestParamInfo<Unwritable>& param) { return param.param.name; });
