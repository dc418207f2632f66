// What Home Assistant users meet, with the real programs: thermgate-mqtt
// between a real broker and thermgate, in simulation (on the built-in table
// or a scan table of the test's own) or on the tests' virtual network
// adapter, where the test counts the frames on the wire, silences a
// controller or changes a value between two reads.
#include "BridgeFixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string base = "thermgate/t/";

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The start of the frame line thermgate sends for a request from 0x680 to
// the controller about the element (type 0 write, 1 read), without the two
// value bytes.
std::string RequestLine(uint16_t controller, int type, uint16_t index)
{
    char text[32];
    std::snprintf(text, sizeof text, "t6807%02X%02XFA%04X", ((controller >> 7) << 4) | type, controller & 0x7F, index);
    return text;
}

std::string WriteLine(uint16_t controller, uint16_t index, uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return RequestLine(controller, 0, index) + text;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The position of the next message on topic from position from on (with
// that payload, unless payload is null); -1 after the time.
int NextOn(MqttProbe& probe, const std::string& topic, size_t from, const char* payload = nullptr,
           int timeoutMs = 30000)
{
    return probe.WaitForMessage(
        [&](const MqttMessage& message) { return message.topic == topic && (!payload || message.payload == payload); },
        from, timeoutMs);
}

Json ParseAt(const MqttProbe& probe, int at)
{
    if (at < 0)
        return Json();
    return Json::parse(probe.Messages()[static_cast<size_t>(at)].payload, nullptr, false);
}

// Home Assistant takes the origin in full or abbreviated.
Json OriginOf(const Json& config)
{
    if (config.contains("origin"))
        return config["origin"];
    return config.contains("o") ? config["o"] : Json();
}

// thermgate on the virtual network adapter. 0x601's device id identifies the
// installation when thermgate starts; each test adds the controllers it reads.
class HomeAssistantTest : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        ASSERT_TRUE(adapter.Start());
    }

    // thermgate on the adapter (on port, 0: a free one), waiting
    // replyTimeoutMs for a controller's answer.
    bool StartServerOnBus(int replyTimeoutMs, uint16_t port = 0)
    {
        return StartServerOn({"--reply-timeout", std::to_string(replyTimeoutMs), adapter.Address()}, port);
    }

    // Broker, thermgate on the adapter, probe and bridge with the elements.
    bool StartOnBus(const std::string& elements, const std::string& extra = "", int replyTimeoutMs = 1000)
    {
        if (!StartBroker() || !StartServerOnBus(replyTimeoutMs))
            return false;
        probe = std::make_unique<MqttProbe>();
        return probe->Connect(brokerPort) && StartBridge(WriteConfig(elements, extra));
    }

    // The frame lines that began with start, from position from on.
    std::vector<std::string> FramesFrom(size_t from, const std::string& start = "t") const
    {
        const std::vector<std::string> lines = adapter.FrameLines();
        std::vector<std::string> found;
        for (size_t i = from; i < lines.size(); ++i) {
            if (StartsWith(lines[i], start))
                found.push_back(lines[i]);
        }
        return found;
    }

    // The reads among the frames from position from on that ask for one of
    // the elements (controller, index), as "ccc/iiii" in wire order.
    std::vector<std::string> ReadsOf(const std::vector<std::pair<uint16_t, uint16_t>>& elements, size_t from) const
    {
        std::vector<std::string> reads;
        for (const std::string& line : FramesFrom(from)) {
            for (const auto& element : elements) {
                if (StartsWith(line, RequestLine(element.first, 1, element.second))) {
                    char text[16];
                    std::snprintf(text, sizeof text, "%03x/%04x", element.first, element.second);
                    reads.push_back(text);
                }
            }
        }
        return reads;
    }

    VirtualControllers bus;
    VirtualTcpAdapter adapter{bus};
};

// The position and object of the next result of the element's commands.
struct Result {
    int at = -1;
    Json object;
};

Result NextResult(MqttProbe& probe, const std::string& element, size_t from, int timeoutMs = 30000)
{
    Result result;
    result.at = NextOn(probe, base + element + "/result", from, nullptr, timeoutMs);
    result.object = ParseAt(probe, result.at);
    return result;
}

const char* const boilerSetPoint = R"([[element]]
controller = 0x180
element = "KESSELSOLLTEMP"
interval = 3600
writable = true
min = 20
max = 60
step = 0.5
)";

}  // namespace

TEST_F(HomeAssistantTest, EveryValueReadIsPublishedChangedOrNotLongBeforeItExpires)
{
    // The simulation's values never change: a bridge that published only
    // changes would publish each of them once.
    const int interval = 2;
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(StartServer());
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    ASSERT_TRUE(StartBridge(WriteConfig(SampleElements(2))));
    const std::vector<std::string> topics = {base + "180/AUSSENTEMP", base + "180/KESSELSOLLTEMP",
                                             base + "500/PROGRAMMSCHALTER"};
    const Json sensor = ParseAt(*probe, NextOn(*probe, "homeassistant/sensor/thermgate_t/180_000c/config", 0));
    ASSERT_TRUE(sensor.is_object());
    // Three intervals and a minute.
    const int expireAfter = sensor.value("expire_after", 0);
    EXPECT_EQ(expireAfter, 3 * interval + 60);

    // A minute from each element's first value on: waited for as the first
    // message that comes a minute after it, so that a bridge that falls
    // silent fails here.
    const auto minute = std::chrono::seconds(60);
    std::map<std::string, Clock::time_point> first;
    std::set<std::string> full;
    const int end = probe->WaitForMessage(
        [&](const MqttMessage& message) {
            if (std::find(topics.begin(), topics.end(), message.topic) == topics.end())
                return false;
            const auto started = first.emplace(message.topic, message.arrived).first->second;
            if (message.arrived - started >= minute)
                full.insert(message.topic);
            return full.size() == topics.size();
        },
        0, 240000);
    ASSERT_GE(end, 0) << "not every element was published a minute after its first value";

    const std::vector<MqttMessage> messages = probe->Messages();
    for (const std::string& topic : topics) {
        SCOPED_TRACE(topic);
        std::vector<Clock::time_point> arrivals;
        std::set<std::string> payloads;
        for (const MqttMessage& message : messages) {
            if (message.topic == topic && message.arrived <= first[topic] + minute) {
                arrivals.push_back(message.arrived);
                payloads.insert(message.payload);
            }
        }
        EXPECT_EQ(payloads.size(), 1u) << "the value did not change, yet came again and again";
        // 31 reads on the grid; even a loaded machine keeps far more than
        // the one of a bridge that published changes only.
        EXPECT_GE(arrivals.size(), 20u);
        double longest = 0;
        for (size_t i = 1; i < arrivals.size(); ++i)
            longest = std::max(longest, Seconds(arrivals[i] - arrivals[i - 1]));
        EXPECT_LT(longest, expireAfter);
        EXPECT_LE(longest, 3 * interval + 6) << "a read or more went unpublished";
    }
}

TEST_F(HomeAssistantTest, AControllerThatStopsAnsweringGoesOfflineAfterThreeReadsAndOnlineAtItsNextAnswer)
{
    bus.Add(0x180, {{0x000C, 0x0045}});
    bus.Add(0x301, {{0x0011, 0x00D2}});
    ASSERT_TRUE(StartOnBus(R"([[element]]
controller = 0x180
element = "AUSSENTEMP"
interval = 1

[[element]]
controller = 0x301
element = "RAUMISTTEMP"
interval = 1
)"));
    const std::string status = base + "301/status";
    const std::string value = base + "301/RAUMISTTEMP";
    ASSERT_GE(NextOn(*probe, status, 0, "online"), 0);
    ASSERT_GE(NextOn(*probe, base + "180/status", 0, "online"), 0);
    ASSERT_GE(NextOn(*probe, value, 0, "21.0"), 0);

    const std::string read = RequestLine(0x301, 1, 0x0011);
    size_t from = probe->Count();
    bus.SetSilent(0x301, true);
    const int offline = NextOn(*probe, status, from, "offline", 60000);
    ASSERT_GE(offline, 0);
    const Clock::time_point offlineArrived = probe->Messages()[static_cast<size_t>(offline)].arrived;
    // Not before three reads had gone unanswered.
    int misses = 0;
    for (const AsciiAdapterProtocol::FrameEvent& event : adapter.FrameEvents()) {
        if (StartsWith(event.line, read) && !event.answered && event.received < offlineArrived)
            ++misses;
    }
    EXPECT_GE(misses, 3);
    EXPECT_TRUE(bridge->WaitForOutput("controller 0x301: no answer to 3 reads in a row: offline"));
    // Retained: a client that comes now learns it from the broker.
    {
        MqttProbe later;
        ASSERT_TRUE(later.Connect(brokerPort));
        const int at = NextOn(later, status, 0);
        ASSERT_GE(at, 0);
        EXPECT_EQ(later.Messages()[static_cast<size_t>(at)].payload, "offline");
        EXPECT_TRUE(later.Messages()[static_cast<size_t>(at)].retained);
    }

    from = probe->Count();
    bus.SetSilent(0x301, false);
    const int online = NextOn(*probe, status, from, "online", 60000);
    ASSERT_GE(online, 0);
    EXPECT_TRUE(bridge->WaitForOutput("controller 0x301 answers again: online"));
    EXPECT_GE(NextOn(*probe, value, static_cast<size_t>(online), "21.0"), 0);
    // The other controller answered all along.
    for (const MqttMessage& message : probe->Messages())
        EXPECT_FALSE(message.topic == base + "180/status" && message.payload != "online") << message.payload;
    EXPECT_EQ(bridge->CountOf("reads in a row: offline"), 1u) << "offline is told once";
}

TEST_F(HomeAssistantTest, AnAnswerCutBeforeItsValueIsNeverPublished)
{
    bus.Add(0x180, {{0x000C, 0x0045}});
    ASSERT_TRUE(StartOnBus(R"([[element]]
controller = 0x180
element = "AUSSENTEMP"
interval = 1
)"));
    const std::string status = base + "180/status";
    const std::string value = base + "180/AUSSENTEMP";
    ASSERT_GE(NextOn(*probe, value, 0, "6.9"), 0);
    const struct {
        const char* what;
        bool shortForm;
        int length;
    } cases[] = {
        {"extended form after the index", false, 5},
        {"short form after the index", true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t from = probe->Count();
        bus.SetShortForm(0x180, c.shortForm);
        bus.SetAnswerLength(0x180, c.length);
        // Three reads in a row without a whole answer: offline, and no new
        // value (a read answered before the cut may still be published).
        const int offline = NextOn(*probe, status, from, "offline", 60000);
        ASSERT_GE(offline, 0);
        const std::vector<MqttMessage> messages = probe->Messages();
        for (size_t i = from; i < messages.size(); ++i) {
            if (messages[i].topic == value) {
                EXPECT_EQ(messages[i].payload, "6.9");
            }
        }

        from = probe->Count();
        bus.SetShortForm(0x180, false);
        bus.SetAnswerLength(0x180, std::nullopt);
        ASSERT_GE(NextOn(*probe, status, from, "online", 60000), 0);
    }
    for (const MqttMessage& message : probe->Messages())
        EXPECT_EQ(message.payload.find("-3276"), std::string::npos) << message.topic << " " << message.payload;
}

TEST_F(HomeAssistantTest, QuickSetsAreHeldUntilTheWriteIntervalHasPassedAndTheLastOneWins)
{
    const int writeInterval = 6;
    bus.Add(0x180, {{0x0002, 400}});
    ASSERT_TRUE(StartOnBus(boilerSetPoint, "write_interval = " + std::to_string(writeInterval)));
    const std::string topic = base + "180/KESSELSOLLTEMP";
    ASSERT_GE(NextOn(*probe, topic, 0, "40.0"), 0);

    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(topic + "/set", "45"));
    EXPECT_EQ(NextResult(*probe, "180/KESSELSOLLTEMP", from).object, Json({{"ok", true}, {"value", "45.0"}}));

    // Within the interval: each set is held, the later in the earlier's
    // place, and the control shows it at once instead of the controller's
    // value.
    for (const char* payload : {"47", "46"}) {
        SCOPED_TRACE(payload);
        from = probe->Count();
        ASSERT_TRUE(probe->Publish(topic + "/set", payload));
        const Result held = NextResult(*probe, "180/KESSELSOLLTEMP", from);
        ASSERT_TRUE(held.object.is_object());
        EXPECT_EQ(held.object["ok"], true) << held.object.dump();
        EXPECT_EQ(held.object["queued"], true) << held.object.dump();
        EXPECT_EQ(held.object["value"], std::string(payload) + ".0") << held.object.dump();
        EXPECT_GE(held.object.value("in", 0), 1) << held.object.dump();
        EXPECT_LE(held.object.value("in", 0), writeInterval) << held.object.dump();
        EXPECT_GE(NextOn(*probe, topic + "/state", from, (std::string(payload) + ".0").c_str()), 0);
    }
    EXPECT_EQ(bus.Element(0x180, 0x0002), 450) << "nothing written yet";

    from = probe->Count();
    EXPECT_EQ(NextResult(*probe, "180/KESSELSOLLTEMP", from).object, Json({{"ok", true}, {"value", "46.0"}}));
    EXPECT_GE(NextOn(*probe, topic, from, "46.0"), 0);
    EXPECT_EQ(bus.Element(0x180, 0x0002), 460);

    // On the wire: 45, then 46 once the interval had passed; 47 never.
    std::vector<AsciiAdapterProtocol::FrameEvent> writes;
    for (const AsciiAdapterProtocol::FrameEvent& event : adapter.FrameEvents()) {
        if (StartsWith(event.line, RequestLine(0x180, 0, 0x0002)))
            writes.push_back(event);
    }
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].line, WriteLine(0x180, 0x0002, 450));
    EXPECT_EQ(writes[1].line, WriteLine(0x180, 0x0002, 460));
    // The bridge notes a write's time as it sends it; a second's room for
    // the way through thermgate.
    EXPECT_GE(Seconds(writes[1].received - writes[0].received), writeInterval - 1);
    // The console tells of the first held set; the next one within its
    // window is only counted (see the flood test).
    EXPECT_TRUE(bridge->WaitForOutput("set 0x180 KESSELSOLLTEMP: 47.0 held for "));
    EXPECT_EQ(bridge->Output().find("set 0x180 KESSELSOLLTEMP: 46.0 held for "), std::string::npos);
}

TEST_F(HomeAssistantTest, RefusalsNameTheConfiguredRangeAndSetsOffTheStepsAreRoundedFromMin)
{
    // A scan table of the test's own: 45.0 and 20.5. No interval between
    // writes: each set that passes is written at once.
    const std::string table = (folder / "scan.txt").string();
    std::ofstream(table) << "scan table of the test\n"
                         << "{ 0x180, 0x0002, 0x01C2},\n{ 0x180, 0x0005, 0x00CD},\n";
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(StartServerOn({"simulation", table}));
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    ASSERT_TRUE(StartBridge(WriteConfig(R"([[element]]
controller = 0x180
element = "KESSELSOLLTEMP"
interval = 3600
writable = true
min = 30
max = 60
step = 0.5

[[element]]
controller = 0x180
element = "RAUMSOLLTEMP_I"
interval = 3600
writable = true
min = 20.3
max = 25.9
step = 0.2
)",
                                        "write_interval = 0")));
    ASSERT_GE(NextOn(*probe, base + "180/KESSELSOLLTEMP", 0, "45.0"), 0);
    ASSERT_GE(NextOn(*probe, base + "180/RAUMSOLLTEMP_I", 0, "20.5"), 0);

    const std::string boiler = "out of range: 30 to 60 in steps of 0.5";
    const std::string room = "out of range: 20.3 to 25.9 in steps of 0.2";
    struct Case {
        std::string element;
        std::string payload;
        std::string error;  // empty: written, and the value is result
        std::string result;
        std::string note;  // of a written value
    };
    // 20.4 lies on a grid of 0.2 from zero, 20.7 on the one from min; a
    // value off the steps is rounded to the nearest from min (halves away
    // from zero), only one beyond the limits refused.
    const std::vector<Case> cases = {
        {"KESSELSOLLTEMP", "45.3", "", "45.5", "rounded to 45.5"},
        {"KESSELSOLLTEMP", "29.5", boiler, "", ""},
        {"KESSELSOLLTEMP", "60.5", boiler, "", ""},
        {"KESSELSOLLTEMP", "warm", "\"warm\" is no value for KESSELSOLLTEMP: " + boiler, "", ""},
        {"RAUMSOLLTEMP_I", "20.4", "", "20.5", "rounded to 20.5"},
        {"RAUMSOLLTEMP_I", "20.1", room, "", ""},
        {"RAUMSOLLTEMP_I", "26.1", room, "", ""},
        {"RAUMSOLLTEMP_I", "20.7", "", "20.7", ""},
        {"RAUMSOLLTEMP_I", "20.8", "", "20.9", "rounded to 20.9"},
        {"KESSELSOLLTEMP", "30", "", "30.0", ""},
    };
    std::map<std::string, std::string> held = {{"KESSELSOLLTEMP", "45.0"}, {"RAUMSOLLTEMP_I", "20.5"}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.element + " " + test.payload);
        const std::string topic = base + "180/" + test.element;
        const size_t from = probe->Count();
        ASSERT_TRUE(probe->Publish(topic + "/set", test.payload));
        const Result result = NextResult(*probe, "180/" + test.element, from);
        ASSERT_TRUE(result.object.is_object());
        if (test.error.empty()) {
            Json expected = {{"ok", true}, {"value", test.result}};
            if (!test.note.empty())
                expected["note"] = test.note;
            EXPECT_EQ(result.object, expected);
            held[test.element] = test.result;
        } else {
            EXPECT_EQ(result.object, Json({{"ok", false}, {"error", test.error}}));
        }
        // The entity shows what the controller holds (an hour's interval:
        // only the set brings its value), on the state that it reads.
        EXPECT_GE(NextOn(*probe, topic + "/state", from, held[test.element].c_str()), 0);
        EXPECT_EQ(CtlValue("0x180", test.element), held[test.element]);
    }
}

TEST_F(HomeAssistantTest, ASetIsOneWriteOnTheBusAndTheServersReadBackConfirmsIt)
{
    bus.Add(0x180, {{0x0002, 400}});
    ASSERT_TRUE(StartOnBus(boilerSetPoint, "write_interval = 2"));
    const std::string topic = base + "180/KESSELSOLLTEMP";
    ASSERT_GE(NextOn(*probe, topic, 0, "40.0"), 0);
    // An hour's interval: from here on every frame is one of the sets'.
    struct Case {
        const char* payload;
        const char* value;
        size_t frames;
    };
    const Case cases[] = {
        {"45", "45.0", 2},
        // The controller's value already: nothing to write.
        {"45.0", "45.0", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.payload);
        const size_t before = adapter.FrameLines().size();
        const size_t from = probe->Count();
        ASSERT_TRUE(probe->Publish(topic + "/set", test.payload));
        EXPECT_EQ(NextResult(*probe, "180/KESSELSOLLTEMP", from).object, Json({{"ok", true}, {"value", test.value}}));
        const std::vector<std::string> frames = FramesFrom(before);
        ASSERT_EQ(frames.size(), test.frames);
        if (test.frames == 2) {
            EXPECT_EQ(frames[0], WriteLine(0x180, 0x0002, 450));
            EXPECT_TRUE(StartsWith(frames[1], RequestLine(0x180, 1, 0x0002))) << frames[1];
        }
    }

    // A set held for the interval is no different: its write and the
    // server's read back.
    const size_t before = adapter.FrameLines().size();
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(topic + "/set", "50"));
    const Result held = NextResult(*probe, "180/KESSELSOLLTEMP", from);
    if (held.object.value("queued", false)) {
        from = static_cast<size_t>(held.at) + 1;
        EXPECT_EQ(NextResult(*probe, "180/KESSELSOLLTEMP", from).object, Json({{"ok", true}, {"value", "50.0"}}));
    } else {
        // The machine took longer than the interval to bring the set.
        EXPECT_EQ(held.object, Json({{"ok", true}, {"value", "50.0"}}));
    }
    const std::vector<std::string> frames = FramesFrom(before);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], WriteLine(0x180, 0x0002, 500));
    EXPECT_TRUE(StartsWith(frames[1], RequestLine(0x180, 1, 0x0002))) << frames[1];
    EXPECT_EQ(bus.WriteCount(0x180, 0x0002), 2);
}

TEST_F(HomeAssistantTest, EveryElementIsReadOnceInConfigurationOrderAtStartAndAfterTheServerReturns)
{
    bus.Add(0x180, {{0x0002, 400}, {0x000C, 0x0045}});
    bus.Add(0x301, {{0x0011, 0x00D2}});
    // An hour's interval: without a read of all, most values would wait.
    ASSERT_TRUE(StartOnBus(R"([[element]]
controller = 0x301
element = "RAUMISTTEMP"
interval = 3600

[[element]]
controller = 0x180
element = "AUSSENTEMP"
interval = 3600

[[element]]
controller = 0x180
element = "KESSELSOLLTEMP"
interval = 3600
)"));
    const std::vector<std::pair<uint16_t, uint16_t>> elements = {{0x301, 0x0011}, {0x180, 0x000C}, {0x180, 0x0002}};
    const std::vector<std::string> inOrder = {"301/0011", "180/000c", "180/0002"};
    for (const char* topic : {"301/RAUMISTTEMP", "180/AUSSENTEMP", "180/KESSELSOLLTEMP"})
        ASSERT_GE(NextOn(*probe, base + topic, 0), 0) << topic;
    EXPECT_EQ(ReadsOf(elements, 0), inOrder);

    // The server goes; a get finds it gone.
    const uint16_t port = serverPort;
    ASSERT_TRUE(StopServer());
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/AUSSENTEMP/get", ""));
    ASSERT_GE(NextOn(*probe, base + "status", from, "offline", 60000), 0);

    const size_t before = adapter.FrameLines().size();
    from = probe->Count();
    ASSERT_TRUE(StartServerOnBus(1000, port));
    ASSERT_GE(NextOn(*probe, base + "status", from, "online", 60000), 0);
    for (const char* topic : {"301/RAUMISTTEMP", "180/AUSSENTEMP", "180/KESSELSOLLTEMP"})
        ASSERT_GE(NextOn(*probe, base + topic, from), 0) << topic;
    EXPECT_EQ(ReadsOf(elements, before), inOrder);
}

TEST_F(HomeAssistantTest, TheBridgeIsADeviceWithDiagnosticsThatTheControllersAreReachedThrough)
{
    ASSERT_TRUE(StartAll());
    const int online = NextOn(*probe, base + "status", 0, "online");
    ASSERT_GE(online, 0);

    struct Diagnostic {
        const char* id;
        const char* component;
    };
    const Diagnostic diagnostics[] = {{"connectivity", "binary_sensor"},
                                      {"requests", "sensor"},
                                      {"failed_requests", "sensor"},
                                      {"last_error", "sensor"},
                                      {"identification", "sensor"}};
    for (const Diagnostic& diagnostic : diagnostics) {
        SCOPED_TRACE(diagnostic.id);
        const std::string topic =
            std::string("homeassistant/") + diagnostic.component + "/thermgate_t/bridge_" + diagnostic.id + "/config";
        const Json config = ParseAt(*probe, NextOn(*probe, topic, 0));
        ASSERT_TRUE(config.is_object());
        EXPECT_EQ(config["unique_id"], std::string("thermgate_t_bridge_") + diagnostic.id);
        EXPECT_EQ(config["device"]["identifiers"], Json::array({"thermgate_t"}));
        EXPECT_FALSE(config["device"].contains("via_device"));
        EXPECT_EQ(config["entity_category"], "diagnostic");
        // They tell about the bridge itself: available while it runs,
        // whatever the server does.
        EXPECT_EQ(config["availability"], Json::array({{{"topic", base + "bridge/state"}}}));
        for (const char* key : {"availability_mode", "availability_topic", "avty", "avty_t"})
            EXPECT_FALSE(config.contains(key)) << key;
        EXPECT_EQ(OriginOf(config).value("name", ""), "thermgate-mqtt") << config.dump();
        EXPECT_EQ(config["state_topic"], base + "bridge/" + diagnostic.id);
        EXPECT_GE(NextOn(*probe, base + "bridge/" + diagnostic.id, 0), 0);
    }
    // On once the server answered (the identification, at the latest the
    // first read).
    EXPECT_GE(NextOn(*probe, base + "bridge/connectivity", 0, "on"), 0);
    EXPECT_EQ(probe->Last(base + "bridge/connectivity"), "on");
    EXPECT_EQ(probe->Last(base + "bridge/last_error"), "none");
    const std::string requests = probe->Last(base + "bridge/requests");
    EXPECT_TRUE(!requests.empty() && requests.find_first_not_of("0123456789") == std::string::npos) << requests;
    // thermgate's identification, as it named it at its start.
    const std::string output = server->Output();
    const size_t kennwort = output.find("Kennwort: ");
    ASSERT_NE(kennwort, std::string::npos);
    EXPECT_TRUE(StartsWith(probe->Last(base + "bridge/identification"), output.substr(kennwort + 10, 6)))
        << probe->Last(base + "bridge/identification");

    // Every controller's device is reached through the bridge's.
    const std::vector<std::string> elements = {
        "homeassistant/sensor/thermgate_t/180_000c/config", "homeassistant/number/thermgate_t/180_0002/config",
        "homeassistant/select/thermgate_t/500_0112/config", "homeassistant/sensor/thermgate_t/180_000e/config"};
    for (const std::string& topic : elements) {
        SCOPED_TRACE(topic);
        const Json config = ParseAt(*probe, NextOn(*probe, topic, 0));
        ASSERT_TRUE(config.is_object());
        EXPECT_EQ(config["device"]["via_device"], "thermgate_t");
        EXPECT_NE(config["device"]["identifiers"], Json::array({"thermgate_t"}));
        EXPECT_EQ(OriginOf(config).value("name", ""), "thermgate-mqtt") << config.dump();
    }
    // No config before the retained ones of earlier runs were looked
    // through (2 s after the connect); a second of it is left for a loaded
    // machine.
    const std::vector<MqttMessage> messages = probe->Messages();
    const auto firstConfig = std::find_if(messages.begin(), messages.end(), [](const MqttMessage& message) {
        return StartsWith(message.topic, "homeassistant/") && message.topic.find("/config") != std::string::npos;
    });
    ASSERT_NE(firstConfig, messages.end());
    EXPECT_GE(Seconds(firstConfig->arrived - messages[static_cast<size_t>(online)].arrived), 1.0)
        << firstConfig->topic << " came before the collection ended";
}

TEST_F(HomeAssistantTest, AnElementLeftOutOfTheConfigurationLeavesNoGhostAndOtherGatewaysKeepTheirs)
{
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(StartServer());
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    const std::string both = R"([[element]]
controller = 0x180
element = "AUSSENTEMP"
interval = 3600

[[element]]
controller = 0x180
element = "SPEICHERISTTEMP"
interval = 3600
)";
    const std::string kept = "homeassistant/sensor/thermgate_t/180_000c/config";
    const std::string removed = "homeassistant/sensor/thermgate_t/180_000e/config";
    const std::string removedValue = base + "180/SPEICHERISTTEMP";
    const std::string other = "homeassistant/sensor/thermgate_u/180_000e/config";
    const std::string otherValue = "thermgate/u/180/SPEICHERISTTEMP";

    // Another gateway on the same broker, with the same element.
    const std::string otherConfig = (folder / "mqtt-u.toml").string();
    std::ofstream(otherConfig) << "gateway = \"u\"\n\n[server]\nhost = \"127.0.0.1\"\nport = " << serverPort
                               << "\n\n[mqtt]\nhost = \"127.0.0.1\"\nport = " << brokerPort << "\n\n"
                               << both;
    {
        ProgramUnderTest u(THERMGATE_MQTT_BIN, {"--config", otherConfig});
        ASSERT_TRUE(u.Start());
        ASSERT_GE(NextOn(*probe, other, 0), 0);
        ASSERT_GE(NextOn(*probe, otherValue, 0), 0);
        ASSERT_TRUE(u.SendSignal(SIGTERM));
        ASSERT_EQ(u.WaitForExit(), 0);
    }

    ASSERT_TRUE(StartBridge(WriteConfig(both)));
    ASSERT_GE(NextOn(*probe, removed, 0), 0);
    ASSERT_GE(NextOn(*probe, removedValue, 0), 0);
    ASSERT_TRUE(bridge->SendSignal(SIGTERM));
    ASSERT_EQ(bridge->WaitForExit(), 0);

    // SPEICHERISTTEMP left out.
    const size_t from = probe->Count();
    ASSERT_TRUE(StartBridge(WriteConfig(OutsideTemperatureElement(3600))));
    const int deleted = NextOn(*probe, removed, from, "");
    ASSERT_GE(deleted, 0);
    EXPECT_GE(NextOn(*probe, removedValue, from, ""), 0);
    // Deleted before the configs are published.
    const int published = NextOn(*probe, kept, from);
    ASSERT_GE(published, 0);
    EXPECT_LT(deleted, published);
    EXPECT_TRUE(bridge->WaitForOutput("deleted 2 retained topics"));

    // What the broker keeps, as a client that comes now gets it. The
    // broker hands it the retained messages before anything published
    // after its subscription: the marker ends them.
    MqttProbe later;
    ASSERT_TRUE(later.Connect(brokerPort));
    ASSERT_TRUE(later.Publish("test/marker", "end"));
    const int marker = NextOn(later, "test/marker", 0, "end");
    ASSERT_GE(marker, 0);
    std::map<std::string, std::string> retained;
    const std::vector<MqttMessage> messages = later.Messages();
    for (int i = 0; i < marker; ++i) {
        if (messages[static_cast<size_t>(i)].retained)
            retained[messages[static_cast<size_t>(i)].topic] = messages[static_cast<size_t>(i)].payload;
    }
    EXPECT_EQ(retained.count(removed), 0u);
    EXPECT_EQ(retained.count(removedValue), 0u);
    EXPECT_EQ(retained.count(kept), 1u);
    EXPECT_EQ(retained.count(base + "180/AUSSENTEMP"), 1u);
    EXPECT_EQ(retained.count(other), 1u);
    EXPECT_EQ(retained.count(otherValue), 1u);
    EXPECT_EQ(retained.count("homeassistant/sensor/thermgate_u/180_000c/config"), 1u);
}

TEST_F(HomeAssistantTest, AnEnergyCounterPairIsOneTotalReadWithoutTearing)
{
    // 1 MWh and 999 kWh.
    bus.Add(0x180, {{0x0930, 999}, {0x0931, 1}, {0x000C, 0x0045}});
    // A controller's answer may take 1.5 s below: thermgate waits for it.
    ASSERT_TRUE(StartOnBus(R"([[element]]
controller = 0x180
element = "WAERMEERTRAG_HEIZ_SUM"
interval = 3600

[[element]]
controller = 0x180
element = "AUSSENTEMP"
interval = 3600
)",
                           "", 4000));
    const std::string topic = base + "180/WAERMEERTRAG_HEIZ_SUM";
    const std::string outside = base + "180/AUSSENTEMP";
    ASSERT_GE(NextOn(*probe, topic, 0, "1999"), 0);
    ASSERT_GE(NextOn(*probe, outside, 0), 0);
    const Json config = ParseAt(*probe, NextOn(*probe, "homeassistant/sensor/thermgate_t/180_0930_0931/config", 0));
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config["state_topic"], topic);
    EXPECT_EQ(config["unit_of_measurement"], "kWh");
    EXPECT_EQ(config["state_class"], "total_increasing");
    EXPECT_FALSE(config.contains("command_topic"));

    // The kWh part rolls over while the bridge reads: the controller takes
    // 1.5 s to answer the first read of the MWh part, and meanwhile the
    // counter goes on to 2 MWh 0 kWh.
    const int mwhReads = bus.ReadCount(0x180, 0x0931);
    const int kwhReads = bus.ReadCount(0x180, 0x0930);
    bus.SetAnswerDelay(0x180, 1500);
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(topic + "/get", ""));
    ASSERT_TRUE(WaitUntil([&] { return bus.ReadCount(0x180, 0x0931) > mwhReads; }, 30000));
    bus.SetElement(0x180, 0x0930, 0);
    bus.SetElement(0x180, 0x0931, 2);
    ASSERT_GE(NextOn(*probe, topic, from, "2000"), 0);
    bus.SetAnswerDelay(0x180, 0);
    // MWh, kWh, MWh, and the kWh part again since the MWh part changed.
    EXPECT_EQ(bus.ReadCount(0x180, 0x0931), mwhReads + 2);
    EXPECT_EQ(bus.ReadCount(0x180, 0x0930), kwhReads + 2);

    // A smaller total is a misread to Home Assistant's total_increasing
    // sensor: not published. The value of a get after it marks the end of
    // what the bridge published meanwhile.
    bus.SetElement(0x180, 0x0930, 995);
    bus.SetElement(0x180, 0x0931, 1);
    from = probe->Count();
    ASSERT_TRUE(probe->Publish(topic + "/get", ""));
    EXPECT_TRUE(bridge->WaitForOutput("1995 kWh is below the 2000 kWh published last: not published"));
    ASSERT_TRUE(probe->Publish(outside + "/get", ""));
    const int marker = NextOn(*probe, outside, from);
    ASSERT_GE(marker, 0);
    // Three reads: the MWh part did not change.
    EXPECT_EQ(bus.ReadCount(0x180, 0x0931), mwhReads + 4);
    EXPECT_EQ(bus.ReadCount(0x180, 0x0930), kwhReads + 3);

    // A total below half of the last is the counter started anew.
    bus.SetElement(0x180, 0x0930, 12);
    bus.SetElement(0x180, 0x0931, 0);
    ASSERT_TRUE(probe->Publish(topic + "/get", ""));
    ASSERT_GE(NextOn(*probe, topic, static_cast<size_t>(marker), "12"), 0);
    EXPECT_TRUE(bridge->WaitForOutput("12 kWh after 2000 kWh: taken as a reset of the counter"));

    // Never a torn total (1000 or 2999) nor the smaller one.
    std::vector<std::string> totals;
    for (const MqttMessage& message : probe->Messages()) {
        if (message.topic == topic)
            totals.push_back(message.payload);
    }
    EXPECT_EQ(totals, (std::vector<std::string>{"1999", "2000", "12"}));
}
