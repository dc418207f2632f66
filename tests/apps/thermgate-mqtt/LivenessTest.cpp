// The bridge's own liveness as Home Assistant sees it, with a real broker:
// its state on bridge/state (online at a connect, offline at a clean end
// and as the will of a killed bridge), the availability every config hangs
// on it, and the diagnostics "telegram server" and "last error" through a
// server's loss and return.
#include "BridgeFixture.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <string>
#include <vector>

#include "support/SilentServer.h"

namespace {

using Json = nlohmann::json;

const std::string base = "thermgate/t/";

// The retained payload a client that connects now is handed for topic;
// empty when there is none.
std::string RetainedFor(uint16_t brokerPort, const std::string& topic)
{
    MqttProbe fresh;
    if (!fresh.Connect(brokerPort))
        return "";
    // The marker comes after everything retained the broker hands out.
    if (!fresh.Publish("liveness-marker", "end") || !fresh.WaitFor("liveness-marker", "end"))
        return "";
    std::string payload;
    for (const MqttMessage& message : fresh.Messages()) {
        if (message.topic == topic && message.retained)
            payload = message.payload;
    }
    return payload;
}

}  // namespace

TEST_F(BridgeTest, TheBridgeStateIsOnlineWhileItRunsAndOfflineAfterAKillOrAStop)
{
    struct Case {
        const char* what;
        int signal;
    };
    for (const Case& end : {Case{"killed: the broker publishes the will", SIGKILL},
                            Case{"stopped: the bridge says so itself", SIGTERM}}) {
        SCOPED_TRACE(end.what);
        ASSERT_TRUE(StartAll());
        ASSERT_TRUE(probe->WaitFor(base + "bridge/state", "online"));
        EXPECT_EQ(RetainedFor(brokerPort, base + "bridge/state"), "online");
        ASSERT_TRUE(probe->WaitFor(base + "status", "online"));
        const size_t from = probe->Count();
        ASSERT_TRUE(bridge->SendSignal(end.signal));
        if (end.signal == SIGTERM) {
            EXPECT_EQ(bridge->WaitForExit(), 0);
        }
        // The broker notices a killed client when its socket closes.
        EXPECT_TRUE(probe->WaitFor(base + "bridge/state", "offline", from, 60000));
        EXPECT_EQ(RetainedFor(brokerPort, base + "bridge/state"), "offline");
        if (end.signal == SIGTERM) {
            EXPECT_TRUE(probe->WaitFor(base + "status", "offline", from));
        }
        probe.reset();
        bridge.reset();
        ASSERT_TRUE(StopServer());
        ASSERT_TRUE(StopBroker());
        brokerPort = 0;
    }
}

// Every kind of entity is unavailable as soon as the bridge's state, the
// server's status or its controller's status is offline; the diagnostics
// only with the bridge's state, so that "telegram server" can show off.
TEST_F(BridgeTest, EveryConfigNamesTheAvailabilityOfItsKind)
{
    const std::string elements = OutsideTemperatureElement(3600) + "\n" + BoilerSetTemperatureElement(3600) + "\n" +
                                 ProgramSwitchElement(3600) +
                                 "\n[[element]]\ncontroller = 0x500\nelement = \"WW_ECO\"\ninterval = 3600\n"
                                 "writable = true\n"
                                 "\n[[element]]\ncontroller = 0x500\nelement = \"SOMMERBETRIEB\"\ninterval = 3600\n"
                                 "\n[[element]]\ncontroller = 0x500\nelement = \"WAERMEERTRAG_HEIZ_SUM\"\n"
                                 "interval = 3600\n";
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(StartServer());
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    ASSERT_TRUE(StartBridge(WriteConfig(elements)));

    const Json state = {{"topic", base + "bridge/state"}};
    const Json status = {{"topic", base + "status"}};
    const auto controller = [](const char* id) { return Json{{"topic", base + id + "/status"}}; };
    struct Case {
        const char* kind;
        std::string topic;
        Json availability;
        bool all;  // availability_mode "all"
    };
    const std::string prefix = "homeassistant/";
    const std::vector<Case> cases = {
        {"sensor", prefix + "sensor/thermgate_t/180_000c/config", {state, status, controller("180")}, true},
        {"number", prefix + "number/thermgate_t/180_0002/config", {state, status, controller("180")}, true},
        {"select", prefix + "select/thermgate_t/500_0112/config", {state, status, controller("500")}, true},
        {"switch", prefix + "switch/thermgate_t/500_027e/config", {state, status, controller("500")}, true},
        {"binary sensor",
         prefix + "binary_sensor/thermgate_t/500_fdb4/config",
         {state, status, controller("500")},
         true},
        {"counter pair", prefix + "sensor/thermgate_t/500_0930_0931/config", {state, status, controller("500")}, true},
        {"connectivity", prefix + "binary_sensor/thermgate_t/bridge_connectivity/config", {state}, false},
        {"requests", prefix + "sensor/thermgate_t/bridge_requests/config", {state}, false},
        {"failed requests", prefix + "sensor/thermgate_t/bridge_failed_requests/config", {state}, false},
        {"last error", prefix + "sensor/thermgate_t/bridge_last_error/config", {state}, false},
        {"identification", prefix + "sensor/thermgate_t/bridge_identification/config", {state}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(probe->WaitFor(c.topic)) << c.topic;
        const Json config = Json::parse(probe->Last(c.topic), nullptr, false);
        ASSERT_TRUE(config.is_object()) << probe->Last(c.topic);
        EXPECT_EQ(config["availability"], c.availability) << config.dump();
        if (c.all) {
            EXPECT_EQ(config["availability_mode"], "all");
        } else {
            EXPECT_FALSE(config.contains("availability_mode"));
        }
        EXPECT_FALSE(config.contains("availability_topic"));
    }
}

// The server goes and comes back: "telegram server" is off while it is
// gone, on again once a request is answered, and "last error" tells the
// loss until then and none after.
TEST_F(BridgeTest, ConnectivityAndTheLastErrorFollowTheServersLossAndReturn)
{
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(probe->WaitFor(base + "bridge/connectivity", "on"));
    ASSERT_TRUE(probe->WaitFor(base + "180/AUSSENTEMP"));
    size_t from = probe->Count();
    const uint16_t port = serverPort;
    ASSERT_TRUE(StopServer());
    EXPECT_TRUE(probe->WaitFor(base + "bridge/connectivity", "off", from, 60000));
    const int lost = probe->WaitForMessage(
        [](const MqttMessage& message) {
            return message.topic == base + "bridge/last_error" &&
                   message.payload.find("telegram server lost") != std::string::npos;
        },
        from, 60000);
    EXPECT_GE(lost, 0);
    EXPECT_EQ(probe->Last(base + "bridge/connectivity"), "off");

    from = probe->Count();
    ASSERT_TRUE(StartServer(port));
    const int on = probe->WaitForMessage(
        [](const MqttMessage& message) {
            return message.topic == base + "bridge/connectivity" && message.payload == "on";
        },
        from, 60000);
    ASSERT_GE(on, 0);
    EXPECT_TRUE(probe->WaitFor(base + "bridge/last_error", "none", from, 60000));
    EXPECT_TRUE(probe->WaitFor(base + "status", "online", from, 60000));
    EXPECT_EQ(RetainedFor(brokerPort, base + "bridge/connectivity"), "on");
    EXPECT_EQ(RetainedFor(brokerPort, base + "bridge/last_error"), "none");
}

// A server that takes the connection and answers nothing is reachable (the
// status stays online) but not working: "telegram server" never shows on.
TEST_F(BridgeTest, ConnectivityStaysOffWhileTheServerAnswersNothing)
{
    ASSERT_TRUE(StartBroker());
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    SilentServer silent;
    ASSERT_TRUE(silent.Listen(8));
    ASSERT_NE(silent.Port(), 0);
    serverPort = silent.Port();
    ASSERT_TRUE(StartBridge(WriteConfig(OutsideTemperatureElement(3600))));
    // The identification query and the request after it: the first went
    // unanswered to its end.
    ASSERT_TRUE(silent.TakeRequest(30000)) << bridge->Output();
    ASSERT_TRUE(silent.TakeRequest(30000)) << bridge->Output();
    ASSERT_TRUE(probe->WaitFor(base + "bridge/connectivity", "off"));
    ASSERT_TRUE(probe->WaitFor(base + "status", "online"));
    for (const MqttMessage& message : probe->Messages())
        EXPECT_FALSE(message.topic == base + "bridge/connectivity" && message.payload == "on");
    EXPECT_EQ(probe->Last(base + "bridge/connectivity"), "off");
}
