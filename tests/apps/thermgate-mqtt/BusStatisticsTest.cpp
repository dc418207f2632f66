// The bus's statistics from thermgate's monitor port as diagnostics of the
// bridge device, with the real programs: thermgate in simulation with
// --monitor-port, the bridge asking it every second (statistics_interval),
// and a monitor port that is not there, goes and comes back.
#include "BridgeFixture.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support/EstablishedPort.h"

namespace {

using Json = nlohmann::json;

const std::string base = "thermgate/t/";
const char* const busIds[] = {"bus_load", "bus_frames", "bus_unanswered"};

std::string ConfigTopic(const std::string& id)
{
    return "homeassistant/sensor/thermgate_t/bridge_" + id + "/config";
}

std::string StateTopic(const std::string& id)
{
    return base + "bridge/" + id;
}

// A figure as the bridge publishes it: digits, a dot, one decimal.
bool IsFigure(const std::string& payload, double& value)
{
    const size_t dot = payload.find('.');
    if (payload.empty() || dot == std::string::npos || dot == 0 || dot + 2 != payload.size())
        return false;
    for (size_t i = 0; i < payload.size(); ++i) {
        if (i != dot && (payload[i] < '0' || payload[i] > '9'))
            return false;
    }
    value = std::strtod(payload.c_str(), nullptr);
    return true;
}

class BusStatisticsTest : public BridgeTest {
protected:
    // thermgate in simulation with a monitor port (0: a free one); its port.
    static uint16_t StartMonitoredServer(std::unique_ptr<ProgramUnderTest>& program, uint16_t monitorPort = 0)
    {
        program = std::make_unique<ProgramUnderTest>(
            THERMGATE_BIN,
            std::vector<std::string>{"--port", "0", "--monitor-port", std::to_string(monitorPort), "simulation"});
        if (!program->Start() || !program->WaitForOutput("monitor established: "))
            return 0;
        return EstablishedPort(program->Output(), "monitor established: ");
    }

    // The bridge asks the monitor port every second.
    static std::string MonitorKeys(uint16_t monitorPort)
    {
        return "monitor_port = " + std::to_string(monitorPort) + "\nstatistics_interval = 1\n";
    }
};

TEST_F(BusStatisticsTest, TheBusLoadAndRatesAreDiagnosticsOfTheBridgeDevice)
{
    ASSERT_TRUE(StartBroker());
    const uint16_t monitorPort = StartMonitoredServer(server);
    ASSERT_NE(monitorPort, 0) << server->Output();
    serverPort = EstablishedPort(server->Output());
    ASSERT_NE(serverPort, 0);
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    ASSERT_TRUE(StartBridge(WriteConfig(standardElements, "", MonitorKeys(monitorPort))));

    // The configs, on the device of the bridge's own diagnostics.
    const int connectivity = probe->WaitForMessage([](const MqttMessage& message) {
        return message.topic == "homeassistant/binary_sensor/thermgate_t/bridge_connectivity/config";
    });
    ASSERT_GE(connectivity, 0);
    const Json bridgeDevice =
        Json::parse(probe->Messages()[static_cast<size_t>(connectivity)].payload, nullptr, false)["device"];
    ASSERT_EQ(bridgeDevice["identifiers"], Json::array({"thermgate_t"}));
    for (const char* id : busIds) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(probe->WaitFor(ConfigTopic(id)));
        const Json config = Json::parse(probe->Last(ConfigTopic(id)), nullptr, false);
        EXPECT_EQ(config["entity_category"], "diagnostic");
        EXPECT_EQ(config["state_class"], "measurement");
        EXPECT_EQ(config["device"], bridgeDevice);
        EXPECT_EQ(config["state_topic"], StateTopic(id));
        EXPECT_EQ(config["unique_id"], std::string("thermgate_t_bridge_") + id);
        EXPECT_TRUE(config["unit_of_measurement"].is_string());
        EXPECT_EQ(config["availability"], Json::array({{{"topic", "thermgate/t/bridge/state"}}}));
    }

    // The bridge's own reads are traffic on the simulated bus: the frames
    // per minute come above 0 once two readings lie around some of them.
    double load = -1;
    const int loadAt = probe->WaitForMessage([&](const MqttMessage& message) {
        return message.topic == StateTopic("bus_load") && IsFigure(message.payload, load);
    });
    ASSERT_GE(loadAt, 0) << probe->Last(StateTopic("bus_load"));
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    double frames = 0;
    const int busy = probe->WaitForMessage(
        [&](const MqttMessage& message) {
            return message.topic == StateTopic("bus_frames") && IsFigure(message.payload, frames) && frames > 0;
        },
        0, 60000);
    ASSERT_GE(busy, 0) << probe->Last(StateTopic("bus_frames"));
    double unanswered = -1;
    ASSERT_TRUE(IsFigure(probe->Last(StateTopic("bus_unanswered")), unanswered))
        << probe->Last(StateTopic("bus_unanswered"));

    EXPECT_EQ(probe->Last(base + "status"), "online");
    EXPECT_EQ(bridge->Output().find("bus monitor lost"), std::string::npos) << bridge->Output();
}

TEST_F(BusStatisticsTest, AMonitorPortThatIsNotThereOrGoesIsToldOnceAndLeavesTheBridgeOnline)
{
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(StartServer());
    const uint16_t monitorPort = FreeLoopbackPort();
    ASSERT_NE(monitorPort, 0);
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    ASSERT_TRUE(StartBridge(WriteConfig(standardElements, "", MonitorKeys(monitorPort))));

    const std::string monitor = "127.0.0.1:" + std::to_string(monitorPort);
    ASSERT_TRUE(bridge->WaitForOutput("bus monitor lost: cannot reach " + monitor)) << bridge->Output();
    // The bridge goes on: online, its values read.
    ASSERT_TRUE(probe->WaitFor(base + "status", "online"));
    const size_t afterLoss = probe->Count();
    ASSERT_TRUE(probe->WaitFor(base + "180/AUSSENTEMP", nullptr, afterLoss));

    // The port comes: back once, whatever attempts failed before.
    std::unique_ptr<ProgramUnderTest> monitored;
    ASSERT_EQ(StartMonitoredServer(monitored, monitorPort), monitorPort);
    ASSERT_TRUE(bridge->WaitForOutput("bus monitor " + monitor + " reachable again", 60000)) << bridge->Output();
    ASSERT_TRUE(probe->WaitFor(StateTopic("bus_load"), nullptr, afterLoss));
    EXPECT_EQ(bridge->CountOf("bus monitor lost"), 1u) << bridge->Output();

    // It goes (and its counters with it) and comes back: told once each
    // time, the bridge online throughout, and no rate below 0.
    ASSERT_TRUE(monitored->SendSignal(SIGTERM));
    EXPECT_EQ(monitored->WaitForExit(), 0);
    ASSERT_TRUE(bridge->WaitForOutputCount("bus monitor lost: ", 2)) << bridge->Output();
    EXPECT_EQ(probe->Last(base + "status"), "online");
    ASSERT_EQ(StartMonitoredServer(monitored, monitorPort), monitorPort);
    ASSERT_TRUE(bridge->WaitForOutputCount("reachable again", 2, 60000)) << bridge->Output();
    const size_t afterReturn = probe->Count();
    ASSERT_TRUE(probe->WaitFor(StateTopic("bus_frames"), nullptr, afterReturn, 60000));
    EXPECT_EQ(bridge->CountOf("bus monitor lost"), 2u) << bridge->Output();
    for (const MqttMessage& message : probe->Messages()) {
        if (message.topic != StateTopic("bus_frames") && message.topic != StateTopic("bus_unanswered"))
            continue;
        double value = -1;
        EXPECT_TRUE(IsFigure(message.payload, value)) << message.topic << " " << message.payload;
    }
    EXPECT_EQ(bridge->Output().find("telegram server lost"), std::string::npos) << bridge->Output();
}

}  // namespace
