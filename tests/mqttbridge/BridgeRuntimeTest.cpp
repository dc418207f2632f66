// What the bridge does on its own and over time, driven without a broker or
// a telegram server: a stand-in server whose controllers can fall silent and
// whose values can change between two reads, a sink that keeps everything
// published, and the log lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <set>

#include "mqttbridge/Bridge.h"
#include "mqttbridge/Discovery.h"
#include "platform/Mutex.h"
#include "support/BridgeElements.h"
#include "support/BridgeStandIns.h"
#include "support/WaitUntil.h"

namespace {

using Json = nlohmann::json;

// Has to match the gateway "t" in the configs below; tests append the controller in hex and the
// element, or "bridge/" and "status" for the bridge's own topics.
const std::string base = "thermgate/t/";

// The stand-in server, which answers the identification query as a
// controller does.
class ScriptedServer : public StandInServer {
public:
    ScriptedServer() { Identification(0x1203); }
};

class BridgeRuntime : public ::testing::Test {
protected:
    // Each test calls this first, since the tests need different configs. The bridge is not
    // started; if the config does not parse, the first error is shown.
    void Make(const std::string& text)
    {
        std::vector<ConfigError> errors;
        ASSERT_TRUE(ParseBridgeConfig(text, "host", config, errors))
            << (errors.empty() ? std::string() : errors.front().message);
        bridge = std::make_unique<Bridge>(config, sink, &server, [this](Priority, const std::string& line) {
            MutexLock guard(logLock);
            logLines.push_back(line);
        });
    }

    // Finds lines by a part of their text, so a test can check both that something was logged and
    // how often.
    std::vector<std::string> LogWith(const std::string& part) const
    {
        MutexLock guard(logLock);
        std::vector<std::string> found;
        for (const std::string& line : logLines) {
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

    // Handles commands on the calling thread until none is left. With the worker not started, the
    // read and what it publishes are done when this returns.
    void Get(const std::string& element)
    {
        bridge->MessageArrived(base + element + "/get", "");
        while (bridge->HandleNextCommand()) {
        }
    }

    std::vector<Json> Results(const std::string& element) const
    {
        std::vector<Json> results;
        for (const std::string& payload : sink.On(base + element + "/result"))
            results.push_back(Json::parse(payload, nullptr, false));
        return results;
    }

    // Compares whole requests, so a write has to be named with its raw value, as in "write
    // 180/0002 460".
    size_t CountOf(const std::string& request) const
    {
        const std::vector<std::string> requests = server.Requests();
        return static_cast<size_t>(std::count(requests.begin(), requests.end(), request));
    }

    BridgeConfig config;
    ScriptedServer server;
    KeepingSink sink;
    mutable Mutex logLock;
    std::vector<std::string> logLines GUARDED_BY(logLock);
    // Declared last and so destroyed first: the bridge was given the sink, a pointer to the server
    // and a callback that uses the log members, which have to outlive it.
    std::unique_ptr<Bridge> bridge;
};

const std::string twoControllers = "gateway = \"t\"\n" + SampleElements(3600);

}  // namespace

TEST_F(BridgeRuntime, AtStartEveryElementIsReadOnceInOrderAndEveryReadIsPublished)
{
    Make(twoControllers);
    server.Set(0x180, 0x000c, 55);
    bridge->Start();
    // An hour's interval: without the first sweep, the last elements would
    // wait most of an hour.
    ASSERT_TRUE(WaitUntil([&] { return !sink.On(base + "500/PROGRAMMSCHALTER").empty(); }, 30000));
    std::vector<std::string> reads;
    // The bridge may ask for other things at start, so just the three elements' reads are kept.
    // Comparing the whole list checks the order and that none is read twice.
    for (const std::string& request : server.Requests()) {
        if (request == "read 180/000c" || request == "read 180/0002" || request == "read 500/0112")
            reads.push_back(request);
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"read 180/000c", "read 180/0002", "read 500/0112"}));
    // The same value read again is published again: Home Assistant's
    // expiry starts anew only with a message.
    Get("180/AUSSENTEMP");
    // Raw 55 is in tenths and published as 5.5, once by the sweep and once by the get.
    EXPECT_EQ(sink.On(base + "180/AUSSENTEMP"), (std::vector<std::string>{"5.5", "5.5"}));
    bridge->Stop();
}

TEST_F(BridgeRuntime, AControllerGoesOfflineAfterThreeUnansweredReadsAndOnlineAtItsNextAnswer)
{
    Make(twoControllers);
    const std::string status = base + "180/status";
    bridge->BrokerConnected();
    EXPECT_EQ(sink.Last(status), "online");
    // A garbled reply or a broken connection is not the controller's
    // silence.
    for (RequestResult failure : {RequestResult::unexpected, RequestResult::broken}) {
        // Three reads with each kind of failure would be enough to go offline if they counted as
        // misses; the status topic still holds its first message alone.
        server.Fail(0x180, failure);
        for (int i = 0; i < 3; ++i)
            Get("180/AUSSENTEMP");
    }
    EXPECT_EQ(sink.On(status).size(), 1u);
    server.Fail(0x180, RequestResult::timedOut);
    for (int i = 0; i < 3; ++i)
        Get("180/AUSSENTEMP");
    EXPECT_EQ(sink.Last(status), "offline") << "no reply in time is silence";
    // A single answer brings the controller back and must also clear the misses, or the two that
    // follow would already make it offline.
    server.Silence(0x180, false);
    Get("180/AUSSENTEMP");
    EXPECT_EQ(sink.Last(status), "online");
    server.Silence(0x180, true);
    Get("180/AUSSENTEMP");
    Get("180/KESSELSOLLTEMP");
    EXPECT_EQ(sink.Last(status), "online") << "two misses are not yet offline";
    Get("500/PROGRAMMSCHALTER");  // another controller's answer does not count
    Get("180/AUSSENTEMP");
    EXPECT_EQ(sink.Last(status), "offline");
    EXPECT_EQ(sink.Last(base + "500/status"), "online");
    // Two, for the two times it went offline: once by timeouts, once by refused reads.
    EXPECT_EQ(LogWith("controller 0x180: no answer to 3 reads in a row: offline").size(), 2u);
    Get("180/AUSSENTEMP");
    // The four are online at the connect, offline, online and offline; a fourth miss in a row adds
    // no message.
    EXPECT_EQ(sink.On(status).size(), 4u) << "offline is told once";
    server.Silence(0x180, false);
    Get("180/AUSSENTEMP");
    EXPECT_EQ(sink.Last(status), "online");
    EXPECT_EQ(LogWith("controller 0x180 answers again: online").size(), 2u);
    // A reconnect to the broker tells the current state again.
    bridge->BrokerConnected();
    EXPECT_EQ(sink.Last(status), "online");
}

TEST_F(BridgeRuntime, ASetWithinTheWriteIntervalIsHeldAndTheLastOneWins)
{
    Make(std::string("write_interval = 2\n") + twoControllers);
    server.Set(0x180, 0x0002, 400);
    bridge->Start();
    ASSERT_TRUE(WaitUntil([&] { return !sink.On(base + "180/KESSELSOLLTEMP").empty(); }, 30000));
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "45");
    ASSERT_TRUE(WaitUntil([&] { return Results("180/KESSELSOLLTEMP").size() == 1; }, 30000));
    EXPECT_EQ(Results("180/KESSELSOLLTEMP")[0], Json({{"ok", true}, {"value", "45.0"}}));
    const size_t valuesBefore = sink.On(base + "180/KESSELSOLLTEMP").size();
    const size_t statesBefore = sink.On(base + "180/KESSELSOLLTEMP/state").size();
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "47");
    ASSERT_TRUE(WaitUntil([&] { return Results("180/KESSELSOLLTEMP").size() == 2; }, 30000));
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "46");
    ASSERT_TRUE(WaitUntil([&] { return Results("180/KESSELSOLLTEMP").size() == 3; }, 30000));
    for (int i : {1, 2}) {
        const Json held = Results("180/KESSELSOLLTEMP")[i];
        EXPECT_EQ(held["ok"], true);
        EXPECT_EQ(held["queued"], true);
        EXPECT_EQ(held["value"], i == 1 ? "47.0" : "46.0");
        EXPECT_GE(held["in"].get<int>(), 1);
        EXPECT_LE(held["in"].get<int>(), 2);
    }
    // Each held set is shown on the control's state at once; the value
    // keeps what the controller holds.
    const std::vector<std::string> states = sink.On(base + "180/KESSELSOLLTEMP/state");
    ASSERT_GE(states.size(), statesBefore + 2);
    EXPECT_EQ(states[statesBefore], "47.0");
    EXPECT_EQ(states[statesBefore + 1], "46.0");
    const std::vector<std::string> values = sink.On(base + "180/KESSELSOLLTEMP");
    for (size_t i = valuesBefore; i < values.size(); ++i)
        EXPECT_NE(values[i], "47.0") << "a held set is no value of the controller's";
    ASSERT_TRUE(WaitUntil([&] { return Results("180/KESSELSOLLTEMP").size() == 4; }, 30000));
    EXPECT_EQ(Results("180/KESSELSOLLTEMP")[3], Json({{"ok", true}, {"value", "46.0"}}));
    EXPECT_EQ(CountOf("write 180/0002 460"), 1u);
    EXPECT_EQ(CountOf("write 180/0002 470"), 0u);
    EXPECT_EQ(sink.Last(base + "180/KESSELSOLLTEMP"), "46.0");
    bridge->Stop();
}

TEST_F(BridgeRuntime, ASetEqualToTheControllersValueDropsTheHeldOne)
{
    Make(std::string("write_interval = 3600\n") + twoControllers);
    server.Set(0x180, 0x0002, 400);
    // Lets the bridge learn the controller's value, 40.0, so that the set of 45 is a change and is
    // written, which starts the hour's interval.
    Get("180/KESSELSOLLTEMP");
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "45");
    bridge->HandleNextCommand();
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "50");
    bridge->HandleNextCommand();
    EXPECT_EQ(Results("180/KESSELSOLLTEMP").back()["queued"], true);
    // Asking again for the value already held neither drops it nor writes it: the answer is still
    // "queued".
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "50");
    bridge->HandleNextCommand();
    EXPECT_EQ(Results("180/KESSELSOLLTEMP").back()["value"], "50.0") << "the same held value stays held";
    EXPECT_EQ(Results("180/KESSELSOLLTEMP").back()["queued"], true);
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "45.0");
    bridge->HandleNextCommand();
    // 45.0 is what the controller holds since the first set, so there is nothing to write and the
    // held 50 is dropped. The whole object is compared, so "queued" must be absent.
    EXPECT_EQ(Results("180/KESSELSOLLTEMP").back(), Json({{"ok", true}, {"value", "45.0"}}));
    // Without this the write of 45 from before would fail the check at the end, which is meant for
    // what the worker does.
    server.Forget();
    bridge->Start();
    // The hour's interval keeps the worker from reading; nothing is left
    // to write. A get shows the worker has gone round.
    bridge->MessageArrived(base + "180/AUSSENTEMP/get", "");
    ASSERT_TRUE(WaitUntil([&] { return CountOf("read 180/000c") >= 1; }, 30000));
    bridge->Stop();
    // Searching backwards from position 0 tests the beginning alone, so npos means that the
    // request is no write.
    for (const std::string& request : server.Requests())
        EXPECT_EQ(request.rfind("write", 0), std::string::npos) << request;
}

TEST_F(BridgeRuntime, RefusedSetsPutTheControllersValueBack)
{
    Make(twoControllers);
    server.Set(0x180, 0x0002, 400);
    Get("180/KESSELSOLLTEMP");
    for (const char* payload : {"19.5", "61", "warm"}) {
        const size_t before = sink.On(base + "180/KESSELSOLLTEMP").size();
        bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", payload);
        bridge->HandleNextCommand();
        EXPECT_EQ(Results("180/KESSELSOLLTEMP").back()["ok"], false) << payload;
        EXPECT_EQ(sink.On(base + "180/KESSELSOLLTEMP").size(), before + 1) << payload;
        EXPECT_EQ(sink.Last(base + "180/KESSELSOLLTEMP"), "40.0") << payload;
    }
    EXPECT_TRUE(server.Requests().size() == 1) << "nothing but the first read went to the server";
}

TEST_F(BridgeRuntime, ACounterPairIsReadWithoutTearing)
{
    Make(R"(gateway = "t"
[[element]]
controller = 0x180
element = "WAERMEERTRAG_HEIZ_SUM"
interval = 900
)");
    const std::string topic = base + "180/WAERMEERTRAG_HEIZ_SUM";
    // 1 MWh 999 kWh, rolling over to 2 MWh 0 kWh between the two MWh reads.
    server.Script(0x180, 0x0931, {1, 2});
    server.Script(0x180, 0x0930, {999, 0});
    Get("180/WAERMEERTRAG_HEIZ_SUM");
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"read 180/0931", "read 180/0930", "read 180/0931", "read 180/0930"}));
    EXPECT_EQ(sink.Last(topic), "2000");
    server.Forget();
    // The MWh part needs no new script: its last answer, 2, stays stored. Both reads of it agree,
    // so three reads give 2 * 1000 + 7 = 2007.
    server.Script(0x180, 0x0930, {7});
    Get("180/WAERMEERTRAG_HEIZ_SUM");
    EXPECT_EQ(server.Requests().size(), 3u) << "an unchanged MWh part needs three reads";
    EXPECT_EQ(sink.Last(topic), "2007");

    // A smaller total is not published (told once), unless it is a reset.
    const size_t published = sink.On(topic).size();
    // Makes the total 2005, below the 2007 published last. The second get reads the same 2005,
    // which checks that the log line is not repeated.
    server.Script(0x180, 0x0930, {5});
    Get("180/WAERMEERTRAG_HEIZ_SUM");
    Get("180/WAERMEERTRAG_HEIZ_SUM");
    EXPECT_EQ(sink.On(topic).size(), published);
    EXPECT_EQ(LogWith("2005 kWh is below the 2007 kWh published last").size(), 1u);
    // Both MWh reads give 0, so the total is 12. This fall is taken as a reset and published,
    // where the one from 2007 to 2005 was not.
    server.Script(0x180, 0x0931, {0, 0});
    server.Script(0x180, 0x0930, {12});
    Get("180/WAERMEERTRAG_HEIZ_SUM");
    EXPECT_EQ(sink.Last(topic), "12");
    EXPECT_EQ(LogWith("taken as a reset of the counter").size(), 1u);
}

TEST_F(BridgeRuntime, ANumberOutsideItsLimitsIsAnnouncedWithLimitsThatHoldIt)
{
    Make(twoControllers);
    // elements[1] is KESSELSOLLTEMP, the writable number with min 20 and max 60 in twoControllers.
    const std::string configTopic = DiscoveryTopic(config, config.elements[1]);
    bridge->BrokerConnected();
    // Configs are held back until the collecting of retained ones is finished, so without this
    // call none would be published yet.
    bridge->FinishCollecting();
    ASSERT_EQ(sink.On(configTopic).size(), 1u);
    EXPECT_EQ(Json::parse(sink.Last(configTopic), nullptr, false)["max"], 60);
    // Raw 700 is 70.0, above the configured 60. The config is published anew with max 70, while
    // min stays 20 because the value does not pass it.
    server.Set(0x180, 0x0002, 700);
    Get("180/KESSELSOLLTEMP");
    const std::vector<std::string> configs = sink.On(configTopic);
    ASSERT_EQ(configs.size(), 2u);
    const Json announced = Json::parse(configs[1], nullptr, false);
    EXPECT_EQ(announced["min"], 20);
    EXPECT_EQ(announced["max"], 70);
    EXPECT_EQ(sink.Last(base + "180/KESSELSOLLTEMP"), "70.0");
    // The same value again lies within the widened limits, so neither a config nor a log line is
    // added.
    Get("180/KESSELSOLLTEMP");
    EXPECT_EQ(sink.On(configTopic).size(), 2u) << "announced once";
    EXPECT_EQ(LogWith("lies outside min 20 to max 60").size(), 1u);
    // Later configs keep the widened limits.
    bridge->MessageArrived("homeassistant/status", "online");
    EXPECT_EQ(Json::parse(sink.Last(configTopic), nullptr, false)["max"], 70);
}

TEST_F(BridgeRuntime, GhostsAmongTheRetainedConfigsAreDeletedBeforeTheConfigsArePublished)
{
    Make(twoControllers);
    bridge->BrokerConnected();
    const std::string current = DiscoveryTopic(config, config.elements[0]);
    // Named like a config of this gateway, but for an element that is not in the config: this is
    // the ghost.
    const std::string removed = "homeassistant/sensor/thermgate_t/180_0010/config";
    // The same element under another gateway's name, thermgate_u, which this bridge must leave
    // alone.
    const std::string other = "homeassistant/sensor/thermgate_u/180_0010/config";
    // The last argument marks the message as retained. Those that arrive so during the collecting
    // are candidates for deletion; this one is kept, as its element is configured.
    bridge->MessageArrived(current, R"({"state_topic":"thermgate/t/180/AUSSENTEMP"})", true);
    bridge->MessageArrived(removed, R"({"state_topic":"thermgate/t/180/VORLAUFISTTEMP"})", true);
    bridge->MessageArrived(other, R"({"state_topic":"thermgate/u/180/VORLAUFISTTEMP"})", true);
    // What the bridge itself publishes comes back live: no ghost.
    bridge->MessageArrived("homeassistant/sensor/thermgate_t/180_0011/config", "{}", false);
    // Home Assistant coming online normally makes the bridge publish its configs, but not while it
    // is still collecting.
    bridge->MessageArrived("homeassistant/status", "online");
    EXPECT_TRUE(sink.On(current).empty()) << "configs wait for the collection";
    bridge->FinishCollecting();
    // An empty payload, published retained, is how MQTT deletes a retained message. The ghost's
    // config goes, and so does the value on the state topic named in its payload.
    EXPECT_EQ(sink.On(removed), (std::vector<std::string>{""}));
    EXPECT_EQ(sink.On("thermgate/t/180/VORLAUFISTTEMP"), (std::vector<std::string>{""}));
    EXPECT_TRUE(sink.On(other).empty());
    EXPECT_TRUE(sink.On("homeassistant/sensor/thermgate_t/180_0011/config").empty());
    // One config, although both the online message and the end of the collecting gave cause to
    // publish it.
    EXPECT_EQ(sink.On(current).size(), 1u);
    EXPECT_FALSE(sink.On(current)[0].empty());
    // A config that comes after the collection is no ghost of this start.
    bridge->MessageArrived(removed, R"({"state_topic":"thermgate/t/180/VORLAUFISTTEMP"})", true);
    // Finishing a second time must not delete again: the count for the removed topic stays at one.
    bridge->FinishCollecting();
    EXPECT_EQ(sink.On(removed).size(), 1u);
}

TEST_F(BridgeRuntime, DiagnosticsTellReachabilityRequestsAndTheLastError)
{
    Make(twoControllers);
    bridge->Start();
    const std::string diagnostics = base + "bridge/";
    // Waits until the sweep has read its last element, so that the silence set below hits the get
    // and not the sweep.
    ASSERT_TRUE(WaitUntil([&] { return !sink.On(base + "500/PROGRAMMSCHALTER").empty(); }, 30000));
    EXPECT_EQ(sink.Last(diagnostics + "connectivity"), "on");
    EXPECT_EQ(sink.Last(diagnostics + "last_error"), "none");
    EXPECT_EQ(sink.Last(diagnostics + "identification"), "0x1203 (software 18, version 3)");
    server.Silence(0x500, true);
    bridge->MessageArrived(base + "500/PROGRAMMSCHALTER/get", "");
    ASSERT_TRUE(WaitUntil([&] { return sink.Last(diagnostics + "last_error") != "none"; }, 30000));
    // The error names the controller and the element, so a reader can tell which read failed.
    EXPECT_NE(sink.Last(diagnostics + "last_error").find("0x500 PROGRAMMSCHALTER"), std::string::npos);
    // The periodic publish comes at a broker connect, with the counts.
    bridge->BrokerConnected();
    // The counts are published by the worker in its own time, so the topic may be empty or still
    // hold "0" from before.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !sink.On(diagnostics + "failed_requests").empty() &&
                   sink.Last(diagnostics + "failed_requests") != "0";
        },
        30000));
    // At least the three reads of the sweep and the failed get; it is a lower bound because the
    // bridge may send other requests at start.
    EXPECT_GE(std::stoi(sink.Last(diagnostics + "requests")), 4);
    EXPECT_EQ(sink.Last(diagnostics + "failed_requests"), "1");
    bridge->Stop();
    // Looks at the messages under bridge/ after Stop, when the worker adds no more. They have to
    // be retained, so that a client that subscribes later still gets them.
    for (const Published& message : sink.Messages()) {
        if (message.topic.rfind(diagnostics, 0) == 0) {
            EXPECT_TRUE(message.retain) << message.topic;
        }
    }
}

TEST_F(BridgeRuntime, ALostServerIsToldOnceAndTriedAgainAfterOneTwoAndFourSeconds)
{
    Make(twoControllers);
    bridge->Start();
    ASSERT_TRUE(WaitUntil([&] { return !sink.On(base + "500/PROGRAMMSCHALTER").empty(); }, 30000));
    // Set before the loss is provoked, or the first attempt to connect could already get through.
    server.RefuseConnects(2);
    // An unreachable server is another matter than a silent controller: one such read is enough
    // for the bridge's own status to go offline.
    server.Fail(0x180, RequestResult::unreachable);
    bridge->MessageArrived(base + "180/AUSSENTEMP/get", "");
    ASSERT_TRUE(WaitUntil([&] { return !LogWith("telegram server lost").empty(); }, 30000));
    EXPECT_EQ(sink.Last(base + "status"), "offline");
    // Reads have to work again before the third attempt connects, about 1 + 2 + 4 = 7 seconds
    // after the loss, or the server would be lost a second time.
    server.Fail(0x180, RequestResult::answered);
    ASSERT_TRUE(WaitUntil([&] { return !LogWith("reachable again").empty(); }, 60000));
    EXPECT_EQ(sink.Last(base + "status"), "online");
    bridge->Stop();

    EXPECT_EQ(LogWith("telegram server lost").size(), 1u);
    EXPECT_EQ(LogWith("reachable again").size(), 1u);
    // The whole history of the topic: one message for the loss and one for the return, with none
    // for the refused attempts between them.
    EXPECT_EQ(sink.On(base + "status"), (std::vector<std::string>{"offline", "online"}));
    // Two refused attempts and the one that got through: 1 s after the
    // loss, then 2 s and 4 s after the attempt before.
    const std::vector<std::chrono::steady_clock::time_point> connects = server.Connects();
    // Counts the calls of the whole test, so this also shows that the bridge did not call Connect
    // before the loss.
    ASSERT_EQ(connects.size(), 3u);
    // The pauses are checked as lower limits, since a busy machine can only stretch them. From the
    // first to the third attempt they add up to 2 + 4 = 6 seconds, and the 30 below leaves room
    // for delay.
    EXPECT_GE(connects[0] - server.LastFailure(), std::chrono::seconds(1));
    EXPECT_GE(connects[1] - connects[0], std::chrono::seconds(2));
    EXPECT_GE(connects[2] - connects[1], std::chrono::seconds(4));
    EXPECT_LT(connects[2] - connects[0], std::chrono::seconds(30));
}
