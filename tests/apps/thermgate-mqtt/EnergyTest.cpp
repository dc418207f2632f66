// Today's energy and the COPs with the real programs: thermgate-mqtt between
// a real broker and thermgate on the tests' virtual network adapter, whose
// controllers hold the counters the test sets, and changes between reads.
#include "BridgeFixture.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

using Json = nlohmann::json;

const std::string base = "thermgate/t/";

// The indices of the counters of heating: today's heat and electricity
// (Wh, kWh), the totals (kWh, MWh).
constexpr uint16_t heatTodayWh = 0x092e;
constexpr uint16_t heatTodayKwh = 0x092f;
constexpr uint16_t electricityTodayWh = 0x091e;
constexpr uint16_t electricityTodayKwh = 0x091f;
constexpr uint16_t heatTotalKwh = 0x0930;
constexpr uint16_t heatTotalMwh = 0x0931;
constexpr uint16_t electricityTotalKwh = 0x0920;
constexpr uint16_t electricityTotalMwh = 0x0921;

class EnergyTest : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        // 0x601's device id identifies the installation when thermgate starts.
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        ASSERT_TRUE(adapter.Start());
    }

    // Broker, thermgate on the adapter (waiting replyTimeoutMs for an
    // answer), probe and bridge with the tables.
    bool StartOnBus(const std::string& tables, int replyTimeoutMs = 1000)
    {
        if (!StartBroker() || !StartServerOn({"--reply-timeout", std::to_string(replyTimeoutMs), adapter.Address()}))
            return false;
        probe = std::make_unique<MqttProbe>();
        return probe->Connect(brokerPort) && StartBridge(WriteConfig(tables));
    }

    // The position of the next message on topic from position from on (with
    // that payload, unless payload is null); -1 after the time.
    int NextOn(const std::string& topic, size_t from, const char* payload = nullptr, int timeoutMs = 60000)
    {
        return probe->WaitForMessage(
            [&](const MqttMessage& message) {
                return message.topic == topic && (!payload || message.payload == payload);
            },
            from, timeoutMs);
    }

    Json ParseAt(int at) const
    {
        if (at < 0)
            return Json();
        return Json::parse(probe->Messages()[static_cast<size_t>(at)].payload, nullptr, false);
    }

    // Every payload published on topic so far.
    std::vector<std::string> PayloadsOn(const std::string& topic) const
    {
        std::vector<std::string> payloads;
        for (const MqttMessage& message : probe->Messages()) {
            if (message.topic == topic)
                payloads.push_back(message.payload);
        }
        return payloads;
    }

    VirtualControllers bus;
    VirtualTcpAdapter adapter{bus};
};

}  // namespace

TEST_F(EnergyTest, TheCopsOfTodayAndOfAllTimeAreHeatOverElectricityAndUnknownWithoutElectricity)
{
    // Today 12.345 kWh of heat for 3.456 kWh of electricity, in all 12600
    // kWh for 4000 kWh.
    bus.Add(0x180, {{heatTodayWh, 345},
                    {heatTodayKwh, 12},
                    {electricityTodayWh, 456},
                    {electricityTodayKwh, 3},
                    {heatTotalKwh, 600},
                    {heatTotalMwh, 12},
                    {electricityTotalKwh, 0},
                    {electricityTotalMwh, 4}});
    ASSERT_TRUE(StartOnBus(R"([[cop]]
controller = 0x180
of = "heating"
period = "today"
interval = 2

[[cop]]
controller = 0x180
of = "heating"
period = "total"
interval = 2
)"));
    const std::string today = base + "180/COP_HEATING_TODAY";
    const std::string total = base + "180/COP_HEATING_TOTAL";
    EXPECT_GE(NextOn(today, 0, "3.57"), 0);
    EXPECT_GE(NextOn(total, 0, "3.15"), 0);

    // A sensor without unit and device class, a measurement shown with two
    // decimals, unknown when the bridge says so.
    const Json config = ParseAt(NextOn("homeassistant/sensor/thermgate_t/180_cop_heating_today/config", 0));
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config["unique_id"], "thermgate_t_180_cop_heating_today");
    EXPECT_EQ(config["name"], "COP heating today");
    EXPECT_EQ(config["state_topic"], today);
    EXPECT_EQ(config["state_class"], "measurement");
    EXPECT_EQ(config["suggested_display_precision"], 2);
    EXPECT_FALSE(config.contains("unit_of_measurement"));
    EXPECT_FALSE(config.contains("device_class"));
    EXPECT_FALSE(config.contains("command_topic"));
    EXPECT_EQ(config["value_template"], "{{ None if value == 'unknown' else value }}");

    // The controller's midnight: the electricity of the day starts at 0.
    // No division by it, whatever came before.
    bus.SetElement(0x180, electricityTodayWh, 0);
    bus.SetElement(0x180, electricityTodayKwh, 0);
    size_t from = probe->Count();
    ASSERT_GE(NextOn(today, from, "unknown"), 0);
    // 0.1 kWh is not yet above it: once both parts were read twice since
    // (the first of those reads has ended), every COP is of these values.
    bus.SetElement(0x180, heatTodayWh, 700);
    bus.SetElement(0x180, electricityTodayWh, 100);
    const int heatReads = bus.ReadCount(0x180, heatTodayWh);
    const int electricityReads = bus.ReadCount(0x180, electricityTodayWh);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return bus.ReadCount(0x180, heatTodayWh) >= heatReads + 2 &&
                   bus.ReadCount(0x180, electricityTodayWh) >= electricityReads + 2;
        },
        60000));
    from = probe->Count();
    const int tenth = NextOn(today, from);
    ASSERT_GE(tenth, 0);
    EXPECT_EQ(probe->Messages()[static_cast<size_t>(tenth)].payload, "unknown");
    // 0.2 kWh is above it.
    bus.SetElement(0x180, electricityTodayWh, 200);
    ASSERT_GE(NextOn(today, from, "63.50"), 0);  // 12.700 over 0.200
    // The total never changed: the same COP at every cycle.
    const int again = NextOn(total, from);
    ASSERT_GE(again, 0);
    EXPECT_EQ(probe->Messages()[static_cast<size_t>(again)].payload, "3.15");
    // Nothing else ever: no quotient of parts of different cycles.
    for (const std::string& payload : PayloadsOn(today))
        EXPECT_TRUE(payload == "3.57" || payload == "unknown" || payload == "63.50") << payload;
}

TEST_F(EnergyTest, ADayCounterIsReadWithoutTearingAndOnlyItsMidnightFallIsPublished)
{
    // 12 kWh and 999 Wh.
    bus.Add(0x180, {{heatTodayWh, 999}, {heatTodayKwh, 12}, {0x000C, 0x0045}});
    // A controller's answer may take 1.5 s below: thermgate waits for it.
    ASSERT_TRUE(StartOnBus(R"([[element]]
controller = 0x180
element = "WAERMEERTRAG_HEIZ_TAG"
interval = 3600

[[element]]
controller = 0x180
element = "AUSSENTEMP"
interval = 3600
)",
                           4000));
    const std::string topic = base + "180/WAERMEERTRAG_HEIZ_TAG";
    const std::string outside = base + "180/AUSSENTEMP";
    ASSERT_GE(NextOn(topic, 0, "12.999"), 0);
    ASSERT_GE(NextOn(outside, 0), 0);
    const Json config = ParseAt(NextOn("homeassistant/sensor/thermgate_t/180_092e_092f/config", 0));
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config["state_topic"], topic);
    EXPECT_EQ(config["unit_of_measurement"], "kWh");
    EXPECT_EQ(config["device_class"], "energy");
    EXPECT_EQ(config["state_class"], "total_increasing");
    EXPECT_FALSE(config.contains("command_topic"));

    // The Wh part rolls over while the bridge reads: the controller takes
    // 1.5 s to answer the first read of the kWh part, and meanwhile the
    // counter goes on to 13 kWh 0 Wh.
    const int kwhReads = bus.ReadCount(0x180, heatTodayKwh);
    const int whReads = bus.ReadCount(0x180, heatTodayWh);
    bus.SetAnswerDelay(0x180, 1500);
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(topic + "/get", ""));
    ASSERT_TRUE(WaitUntil([&] { return bus.ReadCount(0x180, heatTodayKwh) > kwhReads; }, 30000));
    bus.SetElement(0x180, heatTodayWh, 0);
    bus.SetElement(0x180, heatTodayKwh, 13);
    ASSERT_GE(NextOn(topic, from, "13.000"), 0);
    bus.SetAnswerDelay(0x180, 0);
    // kWh, Wh, kWh, and the Wh part again since the kWh part changed.
    EXPECT_EQ(bus.ReadCount(0x180, heatTodayKwh), kwhReads + 2);
    EXPECT_EQ(bus.ReadCount(0x180, heatTodayWh), whReads + 2);

    // Less than a tenth below: a misread to Home Assistant's
    // total_increasing sensor, not published. The value of a get after it
    // marks the end of what the bridge published meanwhile.
    bus.SetElement(0x180, heatTodayWh, 500);
    bus.SetElement(0x180, heatTodayKwh, 12);
    from = probe->Count();
    ASSERT_TRUE(probe->Publish(topic + "/get", ""));
    EXPECT_TRUE(bridge->WaitForOutput("12.500 kWh is below the 13.000 kWh published last: not published"));
    ASSERT_TRUE(probe->Publish(outside + "/get", ""));
    const int marker = NextOn(outside, from);
    ASSERT_GE(marker, 0);

    // Midnight: the controller starts the day at 0, far below 90 %. Home
    // Assistant takes it for a new cycle; it is published.
    bus.SetElement(0x180, heatTodayWh, 50);
    bus.SetElement(0x180, heatTodayKwh, 0);
    ASSERT_TRUE(probe->Publish(topic + "/get", ""));
    ASSERT_GE(NextOn(topic, static_cast<size_t>(marker), "0.050"), 0);
    EXPECT_TRUE(bridge->WaitForOutput("0.050 kWh after 13.000 kWh: taken as the start of a new day"));

    // Never a torn sum (12.000 or 13.999) nor the misread.
    EXPECT_EQ(PayloadsOn(topic), (std::vector<std::string>{"12.999", "13.000", "0.050"}));
}
