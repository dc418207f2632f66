// The bridge between a real broker and a real thermgate in simulation.
#include "BridgeFixture.h"

#include <nlohmann/json.hpp>

#include <csignal>

namespace {

using Json = nlohmann::json;

const std::string base = "thermgate/t/";

bool IsDiscovery(const MqttMessage& message)
{
    return message.topic.compare(0, 14, "homeassistant/") == 0 && message.topic.size() > 7 &&
           message.topic.compare(message.topic.size() - 7, 7, "/config") == 0;
}

// The result object of the next set on the element, from position from on.
Json NextResult(MqttProbe& probe, const std::string& element, size_t from)
{
    const int at = probe.WaitForMessage(
        [&](const MqttMessage& message) { return message.topic == base + element + "/result"; }, from);
    if (at < 0)
        return Json();
    return Json::parse(probe.Messages()[static_cast<size_t>(at)].payload, nullptr, false);
}

}  // namespace

TEST_F(BridgeTest, DiscoveryConfigsAreRetainedWithComponentIdsAndLimits)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "status", "online"));
    const std::string prefix = "homeassistant/";
    const std::vector<std::string> topics = {
        prefix + "sensor/thermgate_t/180_000c/config", prefix + "number/thermgate_t/180_0002/config",
        prefix + "select/thermgate_t/500_0112/config", prefix + "sensor/thermgate_t/180_000e/config"};
    for (const std::string& topic : topics)
        ASSERT_TRUE(probe->WaitFor(topic)) << topic;

    // A client that comes later gets them from the broker: they are retained.
    MqttProbe later;
    ASSERT_TRUE(later.Connect(brokerPort));
    for (const std::string& topic : topics) {
        SCOPED_TRACE(topic);
        const int at = later.WaitForMessage([&](const MqttMessage& message) { return message.topic == topic; });
        ASSERT_GE(at, 0);
        const MqttMessage message = later.Messages()[static_cast<size_t>(at)];
        EXPECT_TRUE(message.retained);
        const Json config = Json::parse(message.payload, nullptr, false);
        ASSERT_FALSE(config.is_discarded()) << message.payload;
        // Available while the bridge runs and reaches both the server and
        // the element's controller.
        ASSERT_TRUE(config["availability"].is_array());
        ASSERT_EQ(config["availability"].size(), 3u);
        EXPECT_EQ(config["availability"][0]["topic"], base + "bridge/state");
        EXPECT_EQ(config["availability"][1]["topic"], base + "status");
        const std::string controller = topic.substr(topic.find("thermgate_t/") + 12, 3);
        EXPECT_EQ(config["availability"][2]["topic"], base + controller + "/status");
        EXPECT_EQ(config["availability_mode"], "all");
        EXPECT_EQ(config["device"]["via_device"], "thermgate_t");
        EXPECT_TRUE(config.contains("value_template"));
    }

    const Json outside = Json::parse(later.Last(topics[0]));
    EXPECT_EQ(outside["unique_id"], "thermgate_t_180_000c");
    EXPECT_EQ(outside["state_topic"], base + "180/AUSSENTEMP");
    EXPECT_EQ(outside["unit_of_measurement"], "°C");
    EXPECT_EQ(outside["device_class"], "temperature");
    EXPECT_EQ(outside["state_class"], "measurement");
    // Three intervals of 1 s and a minute.
    EXPECT_EQ(outside["expire_after"], 63);
    EXPECT_FALSE(outside.contains("command_topic"));
    EXPECT_FALSE(outside.contains("enabled_by_default"));

    const Json number = Json::parse(later.Last(topics[1]));
    EXPECT_EQ(number["unique_id"], "thermgate_t_180_0002");
    EXPECT_EQ(number["command_topic"], base + "180/KESSELSOLLTEMP/set");
    EXPECT_EQ(number["min"], 20);
    EXPECT_EQ(number["max"], 60);
    EXPECT_EQ(number["step"], 0.5);
    EXPECT_EQ(number["mode"], "box");
    EXPECT_FALSE(number.contains("expire_after"));

    const Json mode = Json::parse(later.Last(topics[2]));
    EXPECT_EQ(mode["unique_id"], "thermgate_t_500_0112");
    EXPECT_EQ(mode["command_topic"], base + "500/PROGRAMMSCHALTER/set");
    EXPECT_EQ(mode["options"],
              Json({"Notbetrieb", "Bereitschaft", "Automatik", "Tagbetrieb", "Absenkbetrieb", "Warmwasser"}));
    EXPECT_NE(mode["device"]["identifiers"], outside["device"]["identifiers"]) << "one device per controller";

    const Json disabled = Json::parse(later.Last(topics[3]));
    EXPECT_EQ(disabled["enabled_by_default"], false);
    EXPECT_EQ(disabled["state_topic"], base + "180/SPEICHERISTTEMP");
}

TEST_F(BridgeTest, ValuesMatchWhatThermgatectlReads)
{
    ASSERT_TRUE(StartAll());
    const std::vector<std::pair<std::string, std::string>> elements = {{"0x180", "AUSSENTEMP"},
                                                                       {"0x180", "KESSELSOLLTEMP"},
                                                                       {"0x500", "PROGRAMMSCHALTER"},
                                                                       {"0x180", "SPEICHERISTTEMP"}};
    for (const auto& element : elements) {
        SCOPED_TRACE(element.second);
        const std::string topic = base + element.first.substr(2) + "/" + element.second;
        ASSERT_TRUE(probe->WaitFor(topic));
        EXPECT_EQ(probe->Last(topic), CtlValue(element.first, element.second));
    }
}

TEST_F(BridgeTest, GetPublishesTheValueAtOnce)
{
    // Long intervals: only the get can bring the value a second time.
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(StartServer());
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    ASSERT_TRUE(StartBridge(WriteConfig(OutsideTemperatureElement(3600))));
    const std::string topic = base + "180/AUSSENTEMP";
    ASSERT_TRUE(probe->WaitFor(topic));
    const size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(topic + "/get", ""));
    EXPECT_TRUE(probe->WaitFor(topic, "0.2", from));
}

TEST_F(BridgeTest, SetsWithinLimitsChangeTheValue)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "180/KESSELSOLLTEMP"));
    ASSERT_TRUE(probe->WaitFor(base + "500/PROGRAMMSCHALTER"));

    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/KESSELSOLLTEMP/set", "50.5"));
    Json result = NextResult(*probe, "180/KESSELSOLLTEMP", from);
    EXPECT_EQ(result, Json({{"ok", true}, {"value", "50.5"}}));
    EXPECT_TRUE(probe->WaitFor(base + "180/KESSELSOLLTEMP", "50.5", from));
    EXPECT_EQ(CtlValue("0x180", "KESSELSOLLTEMP"), "50.5");

    from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "500/PROGRAMMSCHALTER/set", "Tagbetrieb"));
    result = NextResult(*probe, "500/PROGRAMMSCHALTER", from);
    EXPECT_EQ(result, Json({{"ok", true}, {"value", "Tagbetrieb"}}));
    EXPECT_EQ(CtlValue("0x500", "PROGRAMMSCHALTER"), "Tagbetrieb");
}

TEST_F(BridgeTest, RefusedSetsGiveErrorsAndLeaveTheValue)
{
    // Writes at most once an hour per element.
    ASSERT_TRUE(StartAll("write_interval = 3600"));
    ASSERT_TRUE(probe->WaitFor(base + "180/KESSELSOLLTEMP"));
    ASSERT_TRUE(probe->WaitFor(base + "180/AUSSENTEMP"));
    const std::string before = CtlValue("0x180", "KESSELSOLLTEMP");
    const std::string outside = CtlValue("0x180", "AUSSENTEMP");

    struct Refusal {
        std::string element;
        std::string payload;
        std::string error;
    };
    // A number's refusal names what Home Assistant offers: the configured
    // range and step.
    const std::vector<Refusal> refusals = {
        {"180/KESSELSOLLTEMP", "60.5", "out of range: 20 to 60 in steps of 0.5"},
        {"180/KESSELSOLLTEMP", "19.5", "out of range: 20 to 60 in steps of 0.5"},
        {"180/KESSELSOLLTEMP", "warm", "\"warm\" is no value for KESSELSOLLTEMP: out of range"},
        {"180/KESSELSOLLTEMP", "50.25", "\"50.25\" is no value for KESSELSOLLTEMP: out of range"},
        {"180/AUSSENTEMP", "5.0", "not writable"},
        {"500/PROGRAMMSCHALTER", "Urlaub", "operating mode"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.element + " " + refusal.payload);
        const size_t from = probe->Count();
        ASSERT_TRUE(probe->Publish(base + refusal.element + "/set", refusal.payload));
        const Json result = NextResult(*probe, refusal.element, from);
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(result["ok"], false);
        EXPECT_NE(result.value("error", "").find(refusal.error), std::string::npos) << result.dump();
    }
    EXPECT_TRUE(bridge->WaitForOutput("set 0x180 AUSSENTEMP: not writable"));
    EXPECT_EQ(CtlValue("0x180", "KESSELSOLLTEMP"), before);
    EXPECT_EQ(CtlValue("0x180", "AUSSENTEMP"), outside);

    // The first write goes through; the second within the hour is held.
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/KESSELSOLLTEMP/set", "40"));
    EXPECT_EQ(NextResult(*probe, "180/KESSELSOLLTEMP", from), Json({{"ok", true}, {"value", "40.0"}}));
    // The value the controller holds already: nothing to write, so the
    // limit does not apply.
    from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/KESSELSOLLTEMP/set", "40.0"));
    EXPECT_EQ(NextResult(*probe, "180/KESSELSOLLTEMP", from), Json({{"ok", true}, {"value", "40.0"}}));
    from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/KESSELSOLLTEMP/set", "45"));
    const Json held = NextResult(*probe, "180/KESSELSOLLTEMP", from);
    EXPECT_EQ(held["ok"], true) << held.dump();
    EXPECT_EQ(held["queued"], true) << held.dump();
    EXPECT_EQ(held["value"], "45.0") << held.dump();
    // Most of the hour is left.
    EXPECT_GT(held.value("in", 0), 3000) << held.dump();
    EXPECT_LE(held.value("in", 0), 3600) << held.dump();
    EXPECT_TRUE(bridge->WaitForOutput("set 0x180 KESSELSOLLTEMP: 45.0 held for "));
    EXPECT_EQ(CtlValue("0x180", "KESSELSOLLTEMP"), "40.0");
}

TEST_F(BridgeTest, TheWillPublishesOfflineWhenTheBridgeIsKilled)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "bridge/state", "online"));
    const size_t from = probe->Count();
    ASSERT_TRUE(bridge->SendSignal(SIGKILL));
    EXPECT_TRUE(probe->WaitFor(base + "bridge/state", "offline", from));
}

TEST_F(BridgeTest, SigtermPublishesOfflineAndEndsCleanly)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "status", "online"));
    const size_t from = probe->Count();
    ASSERT_TRUE(bridge->SendSignal(SIGTERM));
    EXPECT_EQ(bridge->WaitForExit(), 0);
    EXPECT_TRUE(probe->WaitFor(base + "status", "offline", from));
    EXPECT_TRUE(probe->WaitFor(base + "bridge/state", "offline", from));
}

TEST_F(BridgeTest, SigtermWhileTheBrokerIsAwayEndsCleanly)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "status", "online"));
    probe.reset();
    ASSERT_TRUE(StopBroker());
    ASSERT_TRUE(bridge->WaitForOutput("MQTT broker connection lost"));
    ASSERT_TRUE(bridge->SendSignal(SIGTERM));
    EXPECT_EQ(bridge->WaitForExit(), 0);
    EXPECT_TRUE(bridge->WaitForOutput("stopping after "));
}

TEST_F(BridgeTest, ABrokerRestartIsFollowedByRepublishedDiscovery)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "status", "online"));
    probe.reset();
    ASSERT_TRUE(StopBroker());
    // The same port: the bridge keeps trying the address it was given. The
    // broker keeps nothing across the restart (no persistence), so whatever
    // arrives was published again.
    ASSERT_TRUE(StartBroker());
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    EXPECT_TRUE(probe->WaitFor("homeassistant/number/thermgate_t/180_0002/config", nullptr, 0, 60000));
    EXPECT_TRUE(probe->WaitFor(base + "status", "online", 0, 60000));
    EXPECT_TRUE(probe->WaitFor(base + "bridge/state", "online", 0, 60000));
    EXPECT_TRUE(probe->WaitFor(base + "180/AUSSENTEMP", nullptr, 0, 60000));
    // Commands are subscribed again too.
    const size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/AUSSENTEMP/set", "1.0"));
    EXPECT_TRUE(NextResult(*probe, "180/AUSSENTEMP", from).is_object());
}

TEST_F(BridgeTest, HomeAssistantOnlineRepublishesDiscovery)
{
    ASSERT_TRUE(StartAll());
    const std::string topic = "homeassistant/select/thermgate_t/500_0112/config";
    ASSERT_TRUE(probe->WaitFor(topic));
    ASSERT_TRUE(probe->WaitFor("homeassistant/sensor/thermgate_t/180_000e/config"));
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish("homeassistant/status", "online"));
    EXPECT_TRUE(probe->WaitFor(topic, nullptr, from));
    // All nine configs come again: four elements and the bridge's five
    // diagnostics.
    for (int seen = 0; seen < 9; ++seen) {
        const int at = probe->WaitForMessage(IsDiscovery, from);
        ASSERT_GE(at, 0) << seen << " configs came again";
        from = static_cast<size_t>(at) + 1;
    }
    // Any other text, and reading a value, publish no configs. The get is
    // handled after the status text, so its value marks the end of what the
    // status text could have caused.
    const size_t quiet = probe->Count();
    ASSERT_TRUE(probe->Publish("homeassistant/status", "offline"));
    ASSERT_TRUE(probe->Publish(base + "180/AUSSENTEMP/get", ""));
    const int value = probe->WaitForMessage(
        [](const MqttMessage& message) { return message.topic == base + "180/AUSSENTEMP"; }, quiet);
    ASSERT_GE(value, 0);
    const std::vector<MqttMessage> messages = probe->Messages();
    size_t configs = 0;
    for (size_t i = quiet; i <= static_cast<size_t>(value); ++i)
        configs += IsDiscovery(messages[i]) ? 1 : 0;
    EXPECT_EQ(configs, 0u);
}

TEST_F(BridgeTest, AStoppedServerTurnsTheStatusOfflineUntilItReturns)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "status", "online"));
    ASSERT_TRUE(probe->WaitFor(base + "180/AUSSENTEMP"));
    size_t from = probe->Count();
    const uint16_t port = serverPort;
    ASSERT_TRUE(StopServer());
    EXPECT_TRUE(probe->WaitFor(base + "status", "offline", from, 60000));
    EXPECT_TRUE(bridge->WaitForOutput("telegram server lost"));

    from = probe->Count();
    ASSERT_TRUE(StartServer(port));
    EXPECT_TRUE(probe->WaitFor(base + "status", "online", from, 60000));
    // Requests go through again.
    from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/AUSSENTEMP/get", ""));
    EXPECT_TRUE(probe->WaitFor(base + "180/AUSSENTEMP", "0.2", from));
}

TEST_F(BridgeTest, ASetThatIsNoUtf8IsRefusedWithItsBytesShownAndTheBridgeGoesOn)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "180/KESSELSOLLTEMP"));
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/KESSELSOLLTEMP/set",
                               "\xff\xfe"
                               "45"));
    const Json refused = NextResult(*probe, "180/KESSELSOLLTEMP", from);
    ASSERT_TRUE(refused.is_object()) << "no result that parses";
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused.value("error", "").find("\"\\xff\\xfe45\""), std::string::npos) << refused.dump();
    // The console shows the bytes the same way, never as they came.
    EXPECT_TRUE(bridge->WaitForOutput("set 0x180 KESSELSOLLTEMP: \"\\xff\\xfe45\""));
    EXPECT_EQ(bridge->Output().find('\xff'), std::string::npos);

    from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/KESSELSOLLTEMP/set", "47.5"));
    EXPECT_EQ(NextResult(*probe, "180/KESSELSOLLTEMP", from), Json({{"ok", true}, {"value", "47.5"}}));
    EXPECT_TRUE(bridge->IsRunning());
}

TEST_F(BridgeTest, ASetAfterABurstOfGetsGetsItsResultWithoutWaitingForThem)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "180/KESSELSOLLTEMP"));
    ASSERT_TRUE(probe->PublishMany(base + "180/AUSSENTEMP/get", "", 3000));
    const size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(base + "180/KESSELSOLLTEMP/set", "47.5"));
    // Each get of the burst is a read at the server: behind all of them the
    // set would wait far beyond this bound.
    EXPECT_EQ(NextResult(*probe, "180/KESSELSOLLTEMP", from), Json({{"ok", true}, {"value", "47.5"}}));
}

TEST_F(BridgeTest, PayloadsBeyondTheLimitAreRefusedOnTheResultTopic)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "status", "online"));
    struct Oversize {
        std::string command;
        size_t bytes;
    };
    for (const Oversize& oversize : {Oversize{"set", 257}, Oversize{"get", 1024 * 1024}}) {
        SCOPED_TRACE(oversize.command);
        const size_t from = probe->Count();
        ASSERT_TRUE(probe->Publish(base + "180/KESSELSOLLTEMP/" + oversize.command, std::string(oversize.bytes, '4')));
        const Json result = NextResult(*probe, "180/KESSELSOLLTEMP", from);
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result.value("error", ""),
                  "payload of " + std::to_string(oversize.bytes) + " bytes refused: at most 256");
    }
    EXPECT_TRUE(bridge->IsRunning());
}
