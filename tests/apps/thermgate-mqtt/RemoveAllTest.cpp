// thermgate-mqtt --remove-all against a real broker, after a real bridge
// left its retained topics there.
#include "BridgeFixture.h"

#include <csignal>
#include <map>

namespace {

using Retained = std::map<std::string, std::string>;

const std::string base = "thermgate/t/";

// Every retained message on the broker, as a client that subscribes now
// gets them. The broker hands them out when it takes the subscription,
// before anything published later: a marker published after the
// subscription comes after the last of them.
bool RetainedOnBroker(uint16_t port, Retained& retained)
{
    MqttProbe probe;
    if (!probe.Connect(port))
        return false;
    const std::string marker = "test/marker";
    if (!probe.Publish(marker, "end") || !probe.WaitFor(marker, "end"))
        return false;
    retained.clear();
    for (const MqttMessage& message : probe.Messages()) {
        if (message.topic == marker)
            break;
        if (message.retained)
            retained[message.topic] = message.payload;
    }
    return true;
}

// Whether the topic is one of gateway t's: its values and status, or its
// discovery configs.
bool OfGatewayT(const std::string& topic)
{
    return topic.compare(0, 12, "thermgate/t/") == 0 || topic.find("/thermgate_t/") != std::string::npos;
}

}  // namespace

TEST_F(BridgeTest, RemoveAllDeletesEveryRetainedTopicOfTheGatewayAndNothingElse)
{
    ASSERT_TRUE(StartAll());
    const std::vector<std::string> published = {"homeassistant/sensor/thermgate_t/180_000c/config",
                                                "homeassistant/number/thermgate_t/180_0002/config",
                                                "homeassistant/select/thermgate_t/500_0112/config",
                                                "homeassistant/sensor/thermgate_t/180_000e/config",
                                                base + "180/AUSSENTEMP",
                                                base + "180/KESSELSOLLTEMP",
                                                base + "500/PROGRAMMSCHALTER",
                                                base + "180/SPEICHERISTTEMP"};
    for (const std::string& topic : published)
        ASSERT_TRUE(probe->WaitFor(topic)) << topic;
    ASSERT_TRUE(bridge->SendSignal(SIGTERM));
    ASSERT_EQ(bridge->WaitForExit(), 0);
    ASSERT_TRUE(probe->WaitFor(base + "status", "offline"));

    // What an older configuration of t left (a config and its value), and
    // another gateway beside it, with names that only begin alike.
    const Retained others = {
        {"homeassistant/sensor/thermgate_u/180_000c/config", R"({"state_topic": "thermgate/u/180/AUSSENTEMP"})"},
        {"thermgate/u/180/AUSSENTEMP", "0.2"},
        {"thermgate/u/status", "online"},
        {"homeassistant/sensor/thermgate_tt/180_000c/config", R"({"state_topic": "thermgate/tt/180/AUSSENTEMP"})"},
        {"thermgate/tt/status", "online"},
        {"homeassistant/sensor/thermgate_t_x/180_000c/config", "{}"},
        {"elsewhere/thermgate/t/status", "online"},
    };
    const Retained leftovers = {
        {"homeassistant/sensor/thermgate_t/180_0011/config", R"({"state_topic": "thermgate/t/180/RAUMSOLLTEMP_I"})"},
        {"thermgate/t/180/RAUMSOLLTEMP_I", "21.0"},
    };
    for (const Retained* messages : {&others, &leftovers}) {
        for (const auto& message : *messages)
            ASSERT_TRUE(probe->Publish(message.first, message.second, true)) << message.first;
    }

    Retained before;
    ASSERT_TRUE(RetainedOnBroker(brokerPort, before));
    size_t ofT = 0;
    for (const auto& message : before)
        ofT += OfGatewayT(message.first) ? 1 : 0;
    // The bridge's configs, values and status besides the leftovers.
    ASSERT_GE(ofT, leftovers.size() + published.size() + 1);
    for (const std::string& topic : published)
        ASSERT_EQ(before.count(topic), 1u) << topic;
    for (const auto& message : others)
        ASSERT_EQ(before.count(message.first), 1u) << message.first;

    const size_t from = probe->Count();
    ProgramUnderTest remover(THERMGATE_MQTT_BIN, {"--config", (folder / "mqtt.toml").string(), "--remove-all"});
    ASSERT_TRUE(remover.Start());
    EXPECT_EQ(remover.WaitForExit(60000), 0) << remover.Output();
    EXPECT_NE(remover.Output().find("removed " + std::to_string(ofT) + " retained topics of gateway t"),
              std::string::npos)
        << remover.Output();

    Retained after;
    ASSERT_TRUE(RetainedOnBroker(brokerPort, after));
    for (const auto& message : after)
        EXPECT_FALSE(OfGatewayT(message.first)) << message.first << " is left: " << message.second;
    EXPECT_EQ(after, others);

    // The removal published nothing but deletions: no status, no will.
    const std::vector<MqttMessage> messages = probe->Messages();
    for (size_t i = from; i < messages.size(); ++i) {
        if (OfGatewayT(messages[i].topic)) {
            EXPECT_EQ(messages[i].payload, "") << messages[i].topic;
        }
    }
}

TEST_F(BridgeTest, RemoveAllWithoutABrokerEndsWithAMessage)
{
    // Bound, so that no other test's broker can take it, but never
    // listening: it refuses connections for as long as it is held.
    const LoopbackSocket refusing;
    ASSERT_NE(refusing.Port(), 0);
    brokerPort = refusing.Port();
    serverPort = refusing.Port();  // never asked: --remove-all talks to the broker only
    const std::string config = WriteConfig(standardElements);

    ProgramUnderTest remover(THERMGATE_MQTT_BIN, {"--config", config, "--remove-all"});
    ASSERT_TRUE(remover.Start());
    EXPECT_EQ(remover.WaitForExit(60000), 1) << remover.Output();
    EXPECT_NE(remover.Output().find("not reached"), std::string::npos) << remover.Output();
    EXPECT_EQ(remover.Output().find("retained topics of gateway"), std::string::npos) << remover.Output();
}
