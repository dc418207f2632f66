// A control in Home Assistant never jumps back: the real thermgate-mqtt
// between a real broker and thermgate on the virtual network adapter, with
// the test's controllers behind it. A set held for the write interval is
// the control's state at once, pending; the value topic keeps what the
// controller holds; a failed write puts it back with the reason; a set off
// the steps is rounded and written; the operating mode speaks English where
// the configuration asks for it.
#include "BridgeFixture.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"

namespace {

using Json = nlohmann::json;

const std::string base = "thermgate/t/";
const std::string boiler = base + "180/KESSELSOLLTEMP";
const std::string room = base + "180/RAUMSOLLTEMP_I";
const std::string mode = base + "500/PROGRAMMSCHALTER";
const std::string eco = base + "180/WW_ECO";

// An hour's interval: after the start's read, only a set or a get brings
// a value, so every message the test waits for is one of its own doing.
const char* const controls = R"([[element]]
controller = 0x180
element = "KESSELSOLLTEMP"
interval = 3600
writable = true
min = 20
max = 60
step = 0.5

[[element]]
controller = 0x180
element = "RAUMSOLLTEMP_I"
interval = 3600
writable = true
min = 10
max = 30
step = 0.5

[[element]]
controller = 0x500
element = "PROGRAMMSCHALTER"
interval = 3600
writable = true

[[element]]
controller = 0x180
element = "WW_ECO"
interval = 3600
writable = true

[[element]]
controller = 0x180
element = "AUSSENTEMP"
interval = 3600
)";

class ControlStateTest : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        bus.Add(0x180, {{0x0002, 400}, {0x0005, 205}, {0x027e, 0}, {0x000c, 55}});
        bus.Add(0x500, {{0x0112, 0x0200}});
        ASSERT_TRUE(adapter.Start());
    }

    // Broker, thermgate on the adapter, probe and the bridge with the
    // controls; extra lines at the top of the configuration.
    bool StartControls(const std::string& extra)
    {
        if (!StartBroker() || !StartServerOn({"--reply-timeout", "1000", adapter.Address()}))
            return false;
        probe = std::make_unique<MqttProbe>();
        return probe->Connect(brokerPort) && StartBridge(WriteConfig(controls, extra));
    }

    // The position of the next message on topic from position from on
    // (with that payload, unless payload is null); -1 after the time.
    int NextOn(const std::string& topic, size_t from, const char* payload = nullptr)
    {
        return probe->WaitForMessage(
            [&](const MqttMessage& message) {
                return message.topic == topic && (!payload || message.payload == payload);
            },
            from);
    }

    Json ParsedAt(int at) const
    {
        if (at < 0)
            return Json();
        return Json::parse(probe->Messages()[static_cast<size_t>(at)].payload, nullptr, false);
    }

    // The next result of the control's sets from position from on.
    Json NextResult(const std::string& control, size_t from) { return ParsedAt(NextOn(control + "/result", from)); }

    // The next attributes of the control from position from on whose
    // last_result is the given one.
    Json NextAttributes(const std::string& control, size_t from, const std::string& lastResult)
    {
        const int at = probe->WaitForMessage(
            [&](const MqttMessage& message) {
                if (message.topic != control + "/attributes")
                    return false;
                const Json attributes = Json::parse(message.payload, nullptr, false);
                return attributes.is_object() && attributes.value("last_result", Json()) == lastResult;
            },
            from);
        return ParsedAt(at);
    }

    // Every message on topic from position from on.
    std::vector<std::string> PayloadsOn(const std::string& topic, size_t from) const
    {
        std::vector<std::string> payloads;
        const std::vector<MqttMessage> messages = probe->Messages();
        for (size_t i = from; i < messages.size(); ++i) {
            if (messages[i].topic == topic)
                payloads.push_back(messages[i].payload);
        }
        return payloads;
    }

    // The last retained discovery config of the element (by its unique id's
    // end) that the bridge published.
    Json ConfigOf(const std::string& component, const std::string& idPart)
    {
        const std::string topic = "homeassistant/" + component + "/thermgate_t/" + idPart + "/config";
        if (NextOn(topic, 0) < 0)
            return Json();
        return Json::parse(probe->Last(topic), nullptr, false);
    }

    VirtualControllers bus;
    VirtualTcpAdapter adapter{bus};
};

}  // namespace

TEST_F(ControlStateTest, AHeldSetIsTheStateAtOncePendingAndIsWrittenWhenTheIntervalHasPassed)
{
    const int writeInterval = 5;
    ASSERT_TRUE(StartControls("write_interval = " + std::to_string(writeInterval)));
    ASSERT_GE(NextOn(boiler + "/state", 0, "40.0"), 0);
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(boiler + "/set", "45"));
    EXPECT_EQ(NextResult(boiler, from), Json({{"ok", true}, {"value", "45.0"}}));
    EXPECT_GE(NextOn(boiler + "/state", from, "45.0"), 0);
    const Json written = NextAttributes(boiler, from, "written");
    EXPECT_EQ(written, Json({{"pending", false},
                             {"in", nullptr},
                             {"last_result", "written"},
                             {"error", nullptr},
                             {"controller_value", "45.0"}}));

    // Within the interval: held, and shown at once.
    from = probe->Count();
    ASSERT_TRUE(probe->Publish(boiler + "/set", "46"));
    const Json held = NextResult(boiler, from);
    EXPECT_EQ(held["queued"], true) << held.dump();
    EXPECT_GE(NextOn(boiler + "/state", from, "46.0"), 0);
    const Json pending = NextAttributes(boiler, from, "held");
    ASSERT_TRUE(pending.is_object());
    EXPECT_EQ(pending["pending"], true) << pending.dump();
    ASSERT_TRUE(pending["in"].is_number_integer()) << pending.dump();
    EXPECT_GE(pending["in"].get<int>(), 1);
    EXPECT_LE(pending["in"].get<int>(), writeInterval);
    EXPECT_EQ(pending["controller_value"], "45.0");
    EXPECT_EQ(pending["error"], nullptr);

    // A read meanwhile goes to the value topic, never to the state.
    const size_t beforeGet = probe->Count();
    ASSERT_TRUE(probe->Publish(boiler + "/get", ""));
    ASSERT_GE(NextOn(boiler, beforeGet, "45.0"), 0);
    EXPECT_EQ(bus.Element(0x180, 0x0002), 450) << "nothing written yet";

    // The interval passes: written, and the state is the controller's.
    const int heldAt = NextOn(boiler + "/result", from);
    ASSERT_GE(heldAt, 0);
    EXPECT_EQ(NextResult(boiler, static_cast<size_t>(heldAt) + 1), Json({{"ok", true}, {"value", "46.0"}}));
    EXPECT_EQ(bus.Element(0x180, 0x0002), 460);
    const Json done = NextAttributes(boiler, beforeGet, "written");
    EXPECT_EQ(done["pending"], false) << done.dump();
    EXPECT_EQ(done["controller_value"], "46.0") << done.dump();
    for (const std::string& state : PayloadsOn(boiler + "/state", from))
        EXPECT_EQ(state, "46.0") << "the state never went back to 45.0";
    const std::vector<std::string> values = PayloadsOn(boiler, from);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), "46.0");
    for (size_t i = 0; i + 1 < values.size(); ++i)
        EXPECT_EQ(values[i], "45.0") << "the value topic held the controller's value until the write";
}

TEST_F(ControlStateTest, AFailedWriteOfAHeldSetPutsTheControllersValueBackWithTheReason)
{
    ASSERT_TRUE(StartControls("write_interval = 4"));
    ASSERT_GE(NextOn(boiler + "/state", 0, "40.0"), 0);
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(boiler + "/set", "45"));
    ASSERT_EQ(NextResult(boiler, from)["ok"], true);
    from = probe->Count();
    ASSERT_TRUE(probe->Publish(boiler + "/set", "50"));
    ASSERT_EQ(NextResult(boiler, from)["queued"], true);
    ASSERT_GE(NextOn(boiler + "/state", from, "50.0"), 0);
    // The controller stops answering: the server's read back of the write
    // gets nothing.
    bus.SetSilent(0x180, true);

    const Json failed = NextAttributes(boiler, from, "failed");
    ASSERT_TRUE(failed.is_object());
    EXPECT_EQ(failed["pending"], false);
    EXPECT_EQ(failed["controller_value"], "45.0");
    ASSERT_TRUE(failed["error"].is_string()) << failed.dump();
    EXPECT_FALSE(failed["error"].get<std::string>().empty());
    const std::vector<std::string> states = PayloadsOn(boiler + "/state", from);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "45.0");
    // The result says the same as the attributes.
    const std::vector<std::string> results = PayloadsOn(boiler + "/result", from);
    ASSERT_EQ(results.size(), 2u);
    const Json result = Json::parse(results[1], nullptr, false);
    EXPECT_EQ(result, Json({{"ok", false}, {"error", failed["error"]}}));
    EXPECT_EQ(PayloadsOn(boiler, from), std::vector<std::string>()) << "the value topic never held 50.0";
}

TEST_F(ControlStateTest, ASetStillHeldAtACleanEndIsToldAndTheStateGoesBackToTheControllers)
{
    ASSERT_TRUE(StartControls("write_interval = 3600"));
    ASSERT_GE(NextOn(boiler + "/state", 0, "40.0"), 0);
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(boiler + "/set", "45"));
    ASSERT_EQ(NextResult(boiler, from)["ok"], true);
    from = probe->Count();
    ASSERT_TRUE(probe->Publish(boiler + "/set", "50"));
    ASSERT_EQ(NextResult(boiler, from)["queued"], true);
    ASSERT_GE(NextOn(boiler + "/state", from, "50.0"), 0);

    ASSERT_TRUE(bridge->SendSignal(SIGTERM));
    EXPECT_EQ(bridge->WaitForExit(), 0) << bridge->Output();
    EXPECT_NE(bridge->Output().find("set 0x180 KESSELSOLLTEMP: not written: the bridge stopped first"),
              std::string::npos)
        << bridge->Output();
    const Json ended = NextAttributes(boiler, from, "failed");
    ASSERT_TRUE(ended.is_object());
    EXPECT_EQ(ended["pending"], false);
    EXPECT_EQ(ended["error"], "not written: the bridge stopped first");
    EXPECT_EQ(ended["controller_value"], "45.0");
    const std::vector<std::string> states = PayloadsOn(boiler + "/state", from);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "45.0") << "the retained state shows what the controller holds";
    EXPECT_EQ(bus.Element(0x180, 0x0002), 450);
}

TEST_F(ControlStateTest, ASetOffTheStepsIsRoundedFromMinAndWrittenAndOnlyValuesBeyondTheLimitsAreRefused)
{
    // No interval between writes: each set is written at once.
    ASSERT_TRUE(StartControls("write_interval = 0"));
    ASSERT_GE(NextOn(room + "/state", 0, "20.5"), 0);
    struct Case {
        const char* payload;
        Json result;
        const char* lastResult;
        const char* error;  // null: none
        uint16_t controller;
    };
    const std::string range = "out of range: 10 to 30 in steps of 0.5";
    const std::vector<Case> cases = {
        {"21.3", {{"ok", true}, {"value", "21.5"}, {"note", "rounded to 21.5"}}, "rounded to 21.5", nullptr, 215},
        {"30.5", {{"ok", false}, {"error", range}}, "refused", range.c_str(), 215},
        {"9.9", {{"ok", false}, {"error", range}}, "refused", range.c_str(), 215},
        {"warm",
         {{"ok", false}, {"error", "\"warm\" is no value for RAUMSOLLTEMP_I: " + range}},
         "refused",
         nullptr,
         215},
        {"29.8", {{"ok", true}, {"value", "30.0"}, {"note", "rounded to 30.0"}}, "rounded to 30.0", nullptr, 300},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.payload);
        const size_t from = probe->Count();
        ASSERT_TRUE(probe->Publish(room + "/set", test.payload));
        EXPECT_EQ(NextResult(room, from), test.result);
        const Json attributes = NextAttributes(room, from, test.lastResult);
        ASSERT_TRUE(attributes.is_object());
        if (test.error)
            EXPECT_EQ(attributes["error"], test.error);
        else if (test.result["ok"] == true)
            EXPECT_EQ(attributes["error"], nullptr);
        else
            EXPECT_TRUE(attributes["error"].is_string());
        EXPECT_EQ(bus.Element(0x180, 0x0005), test.controller);
    }
}

TEST_F(ControlStateTest, TheOperatingModeSpeaksEnglishWhereAskedAndTakesBothLanguages)
{
    ASSERT_TRUE(StartControls("language = \"en\"\nwrite_interval = 0"));
    const Json select = ConfigOf("select", "500_0112");
    EXPECT_EQ(select["options"], Json({"Emergency", "Standby", "Automatic", "Day", "Setback", "Hot water only"}));
    ASSERT_GE(NextOn(mode + "/state", 0, "Automatic"), 0);
    EXPECT_EQ(probe->Last(mode), "Automatik") << "the value topic keeps the controller's text";
    struct Case {
        const char* payload;
        uint16_t written;
        const char* state;
        const char* value;
    };
    const Case cases[] = {
        {"Day", 0x0300, "Day", "Tagbetrieb"},
        {"Absenkbetrieb", 0x0400, "Setback", "Absenkbetrieb"},
        {"Hot water only", 0x0500, "Hot water only", "Warmwasser"},
        {"Standby", 0x0100, "Standby", "Bereitschaft"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.payload);
        const size_t from = probe->Count();
        ASSERT_TRUE(probe->Publish(mode + "/set", test.payload));
        EXPECT_EQ(NextResult(mode, from), Json({{"ok", true}, {"value", test.value}}));
        EXPECT_EQ(bus.Element(0x500, 0x0112), test.written);
        EXPECT_GE(NextOn(mode + "/state", from, test.state), 0);
        EXPECT_GE(NextOn(mode, from, test.value), 0);
    }
}

TEST_F(ControlStateTest, WithoutALanguageTheOptionsStayGerman)
{
    ASSERT_TRUE(StartControls(""));
    EXPECT_EQ(ConfigOf("select", "500_0112")["options"],
              Json({"Notbetrieb", "Bereitschaft", "Automatik", "Tagbetrieb", "Absenkbetrieb", "Warmwasser"}));
    ASSERT_GE(NextOn(mode + "/state", 0, "Automatik"), 0);
    const size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(mode + "/set", "Day"));
    EXPECT_EQ(NextResult(mode, from), Json({{"ok", true}, {"value", "Tagbetrieb"}}));
    EXPECT_GE(NextOn(mode + "/state", from, "Tagbetrieb"), 0);
}

TEST_F(ControlStateTest, EachKindsDiscoveryConfigNamesItsStateAndAttributesTopics)
{
    ASSERT_TRUE(StartControls(""));
    struct Case {
        const char* component;
        const char* idPart;
        std::string value;
        bool control;
    };
    const Case cases[] = {
        {"number", "180_0002", boiler, true},
        {"number", "180_0005", room, true},
        {"select", "500_0112", mode, true},
        {"switch", "180_027e", eco, true},
        {"sensor", "180_000c", base + "180/AUSSENTEMP", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.idPart);
        const Json config = ConfigOf(test.component, test.idPart);
        ASSERT_TRUE(config.is_object());
        // The unique id is what it always was: history hangs on it.
        EXPECT_EQ(config["unique_id"], std::string("thermgate_t_") + test.idPart);
        EXPECT_EQ(config["state_topic"], test.control ? test.value + "/state" : test.value);
        if (test.control) {
            EXPECT_EQ(config["json_attributes_topic"], test.value + "/attributes");
            EXPECT_EQ(config["command_topic"], test.value + "/set");
            // Both retained, so that Home Assistant has them after its restart.
            EXPECT_GE(NextOn(test.value + "/state", 0), 0);
            EXPECT_GE(NextOn(test.value + "/attributes", 0), 0);
        } else {
            EXPECT_FALSE(config.contains("json_attributes_topic"));
            EXPECT_FALSE(config.contains("command_topic"));
        }
    }
    EXPECT_EQ(probe->Last(eco + "/state"), "off");
    EXPECT_EQ(ConfigOf("switch", "180_027e")["payload_on"], "on");

    // Retained: a client that comes later (Home Assistant after its
    // restart) gets them from the broker.
    MqttProbe later;
    ASSERT_TRUE(later.Connect(brokerPort));
    for (const Case& test : cases) {
        if (!test.control)
            continue;
        for (const std::string& topic : {test.value + "/state", test.value + "/attributes"}) {
            SCOPED_TRACE(topic);
            EXPECT_GE(later.WaitForMessage(
                          [&](const MqttMessage& message) { return message.topic == topic && message.retained; }),
                      0);
        }
    }
}
