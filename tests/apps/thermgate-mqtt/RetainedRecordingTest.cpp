// Everything the bridge leaves retained on the broker for a whole
// installation, compared line by line with a recording: the simulation's
// bus, surveyed by thermgate-mqtt --init, bridged with the file it wrote.
// Every discovery config, value, status and diagnostic that Home Assistant
// and users' automations hang on is in it, so that a change of any topic,
// unique_id or payload shows as a difference here.
//
// The recording is tests/data/bridge_retained.txt, one "topic payload" line
// per retained message, sorted. Only what varies from run to run is
// normalised: the request counts of the last minute and the program's
// version; the gateway is fixed in the file. After a change that is meant
// to alter what is published, write the recording anew with
//   THERMGATE_RECORD_RETAINED=1 build/tests/tests_apps_thermgate-mqtt
//       --gtest_filter='RetainedRecordingTest.*'
// (one command line)
// and look at the difference before committing it.
#include "BridgeFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "support/WaitUntil.h"

namespace {

const std::string recordingPath = std::string(TEST_DATA_DIR) + "/bridge_retained.txt";
const std::string gateway = "rec";

// A survey asks some 140 elements; a bridge of some 250 elements reads them
// all once at start. Sanitizer builds on a loaded machine are slow.
constexpr int surveyTimeoutMs = 180000;
constexpr int settleTimeoutMs = 180000;

std::string Content(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Replaces the first line that starts with prefix; false when none does.
bool ReplaceLine(std::string& text, const std::string& prefix, const std::string& line)
{
    const size_t at = text.find("\n" + prefix);
    if (at == std::string::npos)
        return false;
    const size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, line);
    return true;
}

class RetainedRecordingTest : public BridgeTest {
protected:
    // "thermgate-mqtt 1.2.0": what the bridge's device and origin carry.
    std::string Version()
    {
        ProgramUnderTest program(THERMGATE_MQTT_BIN, {"--version"});
        if (!program.Start() || program.WaitForExit() != 0)
            return "";
        const std::string output = program.Output();
        const size_t space = output.find(' ');
        const size_t end = output.find_first_of("\r\n", space);
        return space == std::string::npos ? "" : output.substr(space + 1, end - space - 1);
    }

    // The line a retained message is recorded as.
    std::string Recorded(const MqttMessage& message, const std::string& version) const
    {
        std::string payload = message.payload;
        for (const char* counted : {"/bridge/requests", "/bridge/failed_requests"}) {
            const std::string suffix = counted;
            if (message.topic.size() > suffix.size() &&
                message.topic.compare(message.topic.size() - suffix.size(), suffix.size(), suffix) == 0)
                payload = "<count>";
        }
        if (!version.empty())
            ReplaceAll(payload, "\"" + version + "\"", "\"<version>\"");
        return message.topic + " " + payload;
    }

    // What the broker holds retained now, as a fresh client is handed it:
    // every message before the client's own marker came back.
    std::vector<std::string> RetainedNow(const std::string& version, const std::vector<std::string>& expected)
    {
        std::vector<std::string> lines;
        auto fresh = std::make_unique<MqttProbe>();
        if (!fresh->Connect(brokerPort))
            return lines;
        const std::string marker = "recording-marker";
        if (!fresh->Publish(marker, "end") || !fresh->WaitFor(marker, "end"))
            return lines;
        // The marker follows the retained messages on the same connection;
        // waiting for the expected set as well keeps a slow broker from
        // making a difference out of a message on its way.
        auto collect = [&] {
            lines.clear();
            for (const MqttMessage& message : fresh->Messages()) {
                if (message.retained)
                    lines.push_back(Recorded(message, version));
            }
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        if (!expected.empty())
            WaitUntil([&] { return collect() == expected; }, 30000, 50);
        return collect();
    }
};

}  // namespace

TEST_F(RetainedRecordingTest, TheSimulationsInitFileLeavesExactlyTheRecordedRetainedMessages)
{
    const bool record = std::getenv("THERMGATE_RECORD_RETAINED") != nullptr;
    const std::vector<std::string> expected = record ? std::vector<std::string>() : Lines(Content(recordingPath));
    ASSERT_TRUE(record || !expected.empty()) << recordingPath << " is missing or empty";
    const std::string version = Version();
    ASSERT_FALSE(version.empty());

    ASSERT_TRUE(StartServer());
    const std::string surveyed = (folder / "init.toml").string();
    {
        ProgramUnderTest init(THERMGATE_MQTT_BIN,
                              {"--init", "--server", "127.0.0.1:" + std::to_string(serverPort), "-o", surveyed});
        ASSERT_TRUE(init.Start());
        ASSERT_EQ(init.WaitForExit(surveyTimeoutMs), 0) << init.Output();
    }
    ASSERT_TRUE(StartBroker());
    std::string text = "\n" + Content(surveyed);
    ASSERT_TRUE(ReplaceLine(text, "gateway = ", "gateway = \"" + gateway + "\""));
    const std::string templatePort = "\nport = 1883 ";
    ASSERT_NE(text.find(templatePort), std::string::npos) << text;
    text.replace(text.find(templatePort), templatePort.size(), "\nport = " + std::to_string(brokerPort) + " ");
    const std::string bridgePath = (folder / "bridge.toml").string();
    std::ofstream(bridgePath) << text.substr(1);

    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    ASSERT_TRUE(StartBridge(bridgePath));

    // Settled: every recorded line went by at least once (configs are
    // published again when a controller's software or a widened limit
    // becomes known). A recording being made waits for a value of every
    // element and every config instead.
    std::set<std::string> waiting(expected.begin(), expected.end());
    if (record) {
        const std::string topicBase = "thermgate/" + gateway + "/";
        // Each [[element]] and [[cop]] is an entity with a value and a config.
        size_t elements = 0;
        for (const char* table : {"\n[[element]]", "\n[[cop]]"}) {
            for (size_t at = text.find(table); at != std::string::npos; at = text.find(table, at + 1))
                ++elements;
        }
        ASSERT_GT(elements, 0u);
        // A climate or water heater has a config, a state and attributes.
        size_t made = 0;
        for (const char* kind : {"\nclimate = true", "\nwater_heater = true"}) {
            for (size_t at = text.find(kind); at != std::string::npos; at = text.find(kind, at + 1))
                ++made;
        }
        std::set<std::string> values, configs, controllerStates;
        ASSERT_GE(
            probe->WaitForMessage(
                [&](const MqttMessage& message) {
                    if (message.topic.size() > 7 && message.topic.compare(message.topic.size() - 7, 7, "/config") == 0)
                        configs.insert(message.topic);
                    else if (EndsWith(message.topic, "/climate/state") ||
                             EndsWith(message.topic, "/climate/attributes") ||
                             EndsWith(message.topic, "/water_heater/state") ||
                             EndsWith(message.topic, "/water_heater/attributes"))
                        controllerStates.insert(message.topic);
                    else if (message.topic.compare(0, topicBase.size(), topicBase) == 0 &&
                             message.topic.find("/bridge/") == std::string::npos &&
                             message.topic.find("/status") == std::string::npos && !EndsWith(message.topic, "/state") &&
                             !EndsWith(message.topic, "/attributes"))
                        values.insert(message.topic);
                    return values.size() >= elements && controllerStates.size() >= 2 * made &&
                           configs.size() >= elements + made;
                },
                0, settleTimeoutMs),
            0)
            << values.size() << " values and " << configs.size() << " configs of " << elements << " elements";
    } else {
        const int settled = probe->WaitForMessage(
            [&](const MqttMessage& message) {
                waiting.erase(Recorded(message, version));
                // The counts are normalised: their topic's presence is enough.
                return waiting.empty();
            },
            0, settleTimeoutMs);
        EXPECT_GE(settled, 0) << waiting.size() << " recorded lines never went by, the first: " << *waiting.begin();
    }

    const std::vector<std::string> retained = RetainedNow(version, expected);
    if (record) {
        std::ofstream out(recordingPath);
        for (const std::string& line : retained)
            out << line << "\n";
        ASSERT_TRUE(out.good()) << recordingPath;
        GTEST_SKIP() << retained.size() << " retained messages recorded in " << recordingPath;
    }
    // The first differences in both directions, rather than a wall of text.
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), retained.begin(), retained.end(),
                        std::back_inserter(missing));
    std::set_difference(retained.begin(), retained.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::string difference;
    for (size_t i = 0; i < std::min<size_t>(missing.size(), 10); ++i)
        difference += "- " + missing[i] + "\n";
    for (size_t i = 0; i < std::min<size_t>(extra.size(), 10); ++i)
        difference += "+ " + extra[i] + "\n";
    EXPECT_EQ(retained.size(), expected.size());
    EXPECT_TRUE(missing.empty() && extra.empty())
        << missing.size() << " recorded lines missing, " << extra.size() << " not recorded:\n"
        << difference;
}
