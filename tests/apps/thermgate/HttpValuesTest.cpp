// The values of thermgate's JSON API as clients meet them, on the
// simulation and on the virtual adapter: every route and its errors, the
// cache filled by a display's reads without a request of thermgate's,
// max_age served from it, a truncated answer neither served nor cached,
// writes confirmed by the read-back or refused, and a burst of reads that
// costs the bus one request each, one after the other.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "AdapterFixture.h"
#include "support/HttpFixture.h"
#include "support/HttpPeer.h"
#include "support/VirtualDisplay.h"
#include "support/VirtualTcpAdapter.h"

namespace {

const std::string elementPath = "/api/v1/controllers/0x180/elements/";

class HttpValuesTest : public WithHttpServer<ThermgateAdapterTest<VirtualTcpAdapter>> {
protected:
    ApiReply Put(const std::string& element, const std::string& body,
                 const std::string& contentType = "application/json")
    {
        return Call("PUT", elementPath + element, body, contentType);
    }

    // The cached values of the controller and index: none, or one.
    std::vector<nlohmann::json> Cached(const std::string& controller, int index)
    {
        std::vector<nlohmann::json> found;
        const ApiReply values = Get("/api/v1/values");
        if (values.status != 200 || !values.body.contains("values"))
            return found;
        for (const nlohmann::json& value : values.body["values"])
            if (value.value("controller", "") == controller && value.value("index", -1) == index)
                found.push_back(value);
        return found;
    }

    void Stop()
    {
        EXPECT_TRUE(server->IsRunning()) << server->Output();
        ASSERT_TRUE(server->SendSignal(SIGTERM));
        EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
    }
};

TEST_F(HttpValuesTest, RoutesAndTheirErrorsOnTheSimulation)
{
    ASSERT_TRUE(StartWithHttp({}, "simulation"));
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string member;  // a member the body holds (or the error's text begins with, for errors)
        std::string value;   // its value as text, empty: not compared
    };
    const std::vector<Case> cases{
        {"GET", elementPath + "AUSSENTEMP", 200, "value", "0.2"},
        {"GET", elementPath + "aussentemp", 200, "element", "AUSSENTEMP"},
        {"GET", elementPath + "0x000c", 200, "source", "bus"},
        {"GET", elementPath + "AUSSENTEMP?max_age=3600", 200, "source", "cache"},
        {"GET", "/api/v1/controllers", 200, "controllers", ""},
        {"GET", "/api/v1/values", 200, "values", ""},
        {"GET", "/api/v1/values?controller=0x180", 200, "values", ""},
        {"GET", "/api/v1/values?controller=384", 200, "values", ""},
        {"GET", "/api/v1/values?controller=zz", 400, "error", "not a controller id"},
        {"GET", "/api/v1/values?controller=0x800", 400, "error", "not a controller id"},
        {"GET", "/api/v1/values?controller=0x1f0", 400, "error", "not a controller id"},
        {"GET", "/api/v1/values?colour=red", 400, "error", "unknown query parameter"},
        {"GET", elementPath + "AUSSENTEMP?max_age=-1", 400, "error", "max_age"},
        {"GET", elementPath + "AUSSENTEMP?max_age=soon", 400, "error", "max_age"},
        {"GET", elementPath + "AUSSENTEMP?max_age=999999", 400, "error", "max_age"},
        {"GET", "/api/v1/controllers/0x1800/elements/AUSSENTEMP", 400, "error", "not a controller id"},
        {"GET", elementPath + "NO_SUCH_ELEMENT", 404, "error", "unknown element"},
        {"GET", elementPath + "0x7777", 404, "error", "unknown element"},
        {"GET", "/api/v1/controllers/0x180", 404, "error", "not found"},
        {"GET", "/api/v1/controllers/0x180/elements/", 404, "error", "not found"},
        {"GET", elementPath + "AUSSENTEMP/more", 404, "error", "not found"},
        {"GET", "/api/v1/valuesx", 404, "error", "not found"},
        {"DELETE", elementPath + "AUSSENTEMP", 405, "error", "method not allowed"},
        {"POST", "/api/v1/values", 405, "error", "method not allowed"},
        {"PUT", "/api/v1/controllers", 405, "error", "method not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const ApiReply reply = Call(c.method, c.path);
        EXPECT_EQ(reply.status, c.status) << reply.text;
        ASSERT_TRUE(reply.body.is_object()) << reply.text;
        ASSERT_TRUE(reply.body.contains(c.member)) << reply.text;
        if (c.status >= 400) {
            EXPECT_EQ(reply.body.value("code", 0), c.status);
            EXPECT_EQ(reply.body.value("error", "").rfind(c.value, 0), 0u) << reply.text;
        } else if (!c.value.empty()) {
            EXPECT_EQ(reply.body[c.member].get<std::string>(), c.value);
        }
    }
    // What the reads above left in the cache, as the simulation's traffic
    // carried it.
    const std::vector<nlohmann::json> cached = Cached("0x180", 0x000C);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].value("element", ""), "AUSSENTEMP");
    EXPECT_EQ(cached[0].value("english", ""), "Outside temperature");
    EXPECT_EQ(cached[0].value("raw", -1), 2);
    EXPECT_EQ(cached[0].value("value", ""), "0.2");
    EXPECT_EQ(cached[0].value("kind", ""), "answer");
    EXPECT_GE(cached[0].value("age", -1.0), 0.0);
    EXPECT_TRUE(Get("/api/v1/values?controller=0x181").body["values"].empty());
    const ApiReply controllers = Get("/api/v1/controllers");
    ASSERT_EQ(controllers.body["controllers"].size(), 1u) << controllers.text;
    EXPECT_EQ(controllers.body["controllers"][0].value("id", ""), "0x180");
    EXPECT_EQ(controllers.body["controllers"][0].value("values", 0), 1);
    Stop();
}

TEST_F(HttpValuesTest, ADisplaysReadsAreServedWithinMaxAgeWithoutARequest)
{
    ASSERT_TRUE(StartWithHttp());
    const size_t before = adapter.FrameLines().size();
    VirtualDisplay display(bus, VirtualDisplay::IntoAdapter(adapter),
                           {0x301, 0x180, {0x000C}, std::chrono::milliseconds(200)});
    display.Start();
    ASSERT_TRUE(display.WaitForRounds(2, std::chrono::seconds(60)));

    const std::vector<nlohmann::json> cached = Cached("0x180", 0x000C);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].value("raw", -1), 0x45);
    EXPECT_EQ(cached[0].value("value", ""), "6.9");
    EXPECT_EQ(cached[0].value("kind", ""), "answer");
    ApiReply reply = Get(elementPath + "AUSSENTEMP?max_age=60");
    EXPECT_EQ(reply.status, 200) << reply.text;
    EXPECT_EQ(reply.body.value("source", ""), "cache");
    EXPECT_EQ(reply.body.value("value", ""), "6.9");
    EXPECT_LT(reply.body.value("age", 99.0), 60.0);
    EXPECT_EQ(adapter.FrameLines().size(), before) << "thermgate asked the bus for a value it held";

    // Without max_age, and for an element the display does not read: the bus.
    struct Case {
        std::string path;
        std::string value;
    };
    const Case asked[] = {{elementPath + "AUSSENTEMP", "6.9"}, {elementPath + "0x0005?max_age=60", "20.0"}};
    size_t requests = before;
    for (const Case& c : asked) {
        SCOPED_TRACE(c.path);
        reply = Get(c.path);
        EXPECT_EQ(reply.status, 200) << reply.text;
        EXPECT_EQ(reply.body.value("source", ""), "bus");
        EXPECT_EQ(reply.body.value("value", ""), c.value);
        EXPECT_EQ(adapter.FrameLines().size(), ++requests);
    }
    display.Stop();
    Stop();
}

TEST_F(HttpValuesTest, UnansweredAndTruncatedReadsAre504AndNotCached)
{
    ASSERT_TRUE(StartWithHttp());
    bus.SetAnswerLength(0x180, 5);
    struct Case {
        std::string path;
        uint16_t index;
        std::string controller;
    };
    const Case cases[] = {
        {"/api/v1/controllers/0x181/elements/AUSSENTEMP", 0x000C, "0x181"},  // nobody there
        {elementPath + "AUSSENTEMP", 0x000C, "0x180"},                       // an answer without its value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ApiReply reply = Get(c.path);
        EXPECT_EQ(reply.status, 504) << reply.text;
        EXPECT_EQ(reply.body.value("code", 0), 504);
        EXPECT_FALSE(reply.body.value("error", "").empty());
        EXPECT_TRUE(Cached(c.controller, c.index).empty());
    }
    Stop();
}

TEST_F(HttpValuesTest, WritesAreConfirmedByTheReadBackOrRefused)
{
    ASSERT_TRUE(StartWithHttp());
    struct Case {
        const char* name;
        std::string element;
        std::string body;
        std::string contentType;
        std::optional<uint16_t> answerValue;  // what the controller answers every read with
        int status;
        int framesSent;  // the write and its read-back, or a second read for what it holds
        std::string member;
        std::string value;
    };
    const std::vector<Case> cases{
        {"confirmed", "RAUMSOLLTEMP_I", "{\"value\": \"21.5\"}", "application/json", std::nullopt, 200, 2, "value",
         "21.5"},
        {"a number", "0x0005", " { \"value\" : 22 } ", "application/json", std::nullopt, 200, 2, "value", "22.0"},
        {"not held as written", "RAUMSOLLTEMP_I", "{\"value\": \"23.0\"}", "application/json", 0x0064, 409, 3, "held",
         "10.0"},
        {"not the type's form", "RAUMSOLLTEMP_I", "{\"value\": \"warm\"}", "application/json", std::nullopt, 422, 0,
         "error", ""},
        {"a state, not a value", "RAUMSOLLTEMP_I", "{\"value\": \"not available\"}", "application/json", std::nullopt,
         422, 0, "error", ""},
        {"not JSON", "RAUMSOLLTEMP_I", "value=21.5", "application/json", std::nullopt, 400, 0, "error", ""},
        {"another member", "RAUMSOLLTEMP_I", "{\"val\": \"21.5\"}", "application/json", std::nullopt, 400, 0, "error",
         ""},
        {"trailing bytes", "RAUMSOLLTEMP_I", "{\"value\": \"21.5\"}x", "application/json", std::nullopt, 400, 0,
         "error", ""},
        {"a form", "RAUMSOLLTEMP_I", "value=21.5", "application/x-www-form-urlencoded", std::nullopt, 415, 0, "error",
         ""},
        {"unknown element", "NO_SUCH_ELEMENT", "{\"value\": \"21.5\"}", "application/json", std::nullopt, 404, 0,
         "error", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.SetAnswerValue(0x180, c.answerValue);
        const size_t before = adapter.FrameLines().size();
        const ApiReply reply = Put(c.element, c.body, c.contentType);
        EXPECT_EQ(reply.status, c.status) << reply.text;
        ASSERT_TRUE(reply.body.contains(c.member)) << reply.text;
        if (!c.value.empty()) {
            EXPECT_EQ(reply.body[c.member].get<std::string>(), c.value);
        }
        EXPECT_EQ(adapter.FrameLines().size(), before + c.framesSent);
    }
    // Every write that passed its checks reached the controller; the ones
    // refused before went nowhere.
    bus.SetAnswerValue(0x180, std::nullopt);
    EXPECT_EQ(bus.WriteCount(0x180, 0x0005), 3);
    EXPECT_EQ(bus.Element(0x180, 0x0005), 230);
    Stop();
}

TEST_F(HttpValuesTest, ReadOnlyRefusesEveryWriteWithoutAFrame)
{
    ASSERT_TRUE(StartWithHttp({"--read-only"}));
    const size_t before = adapter.FrameLines().size();
    const ApiReply refused = Put("RAUMSOLLTEMP_I", "{\"value\": \"21.5\"}");
    EXPECT_EQ(refused.status, 403) << refused.text;
    EXPECT_EQ(refused.body.value("code", 0), 403);
    EXPECT_EQ(adapter.FrameLines().size(), before);
    EXPECT_EQ(bus.Element(0x180, 0x0005), 0x00C8);
    // Reads go on.
    EXPECT_EQ(Get(elementPath + "RAUMSOLLTEMP_I").status, 200);
    Stop();
}

TEST_F(HttpValuesTest, ABurstOfReadsCostsOneRequestEachAndLeavesTheClientsTheirTurn)
{
    ASSERT_TRUE(StartWithHttp());
    // Slow answers, so that the burst holds the bus a while.
    bus.SetAnswerDelay(0x180, 20);
    const int readsBefore = bus.ReadCount(0x180, 0x000C);
    const int clientReadsBefore = bus.ReadCount(0x180, 0x0005);
    constexpr int burst = 8;
    constexpr int clientReads = 4;
    std::vector<ApiReply> replies(burst);
    std::vector<std::thread> readers;
    for (int i = 0; i < burst; ++i)
        readers.emplace_back([this, &replies, i] { replies[i] = Get(elementPath + "AUSSENTEMP"); });
    // A telegram client reads meanwhile and is answered every time.
    auto client = Connect();
    for (int i = 0; i < clientReads; ++i)
        EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x0005)), AnswerHex(0x180, 0x0005, 0x00C8));
    for (std::thread& reader : readers)
        reader.join();
    for (const ApiReply& reply : replies) {
        EXPECT_EQ(reply.status, 200) << reply.text;
        EXPECT_EQ(reply.body.value("value", ""), "6.9");
    }
    EXPECT_EQ(bus.ReadCount(0x180, 0x000C), readsBefore + burst);
    EXPECT_EQ(bus.ReadCount(0x180, 0x0005), clientReadsBefore + clientReads);
    Stop();
}

TEST_F(HttpValuesTest, OtherConnectionsAreServedWhileAReadWaitsForTheBusAndAStopEndsIt)
{
    // A controller that never answers, and a reply time-out far beyond the test.
    ASSERT_TRUE(StartWithHttp({"--reply-timeout", "30000"}));
    bus.SetSilent(0x180, true);
    std::atomic<bool> readDone{false};
    ApiReply waited;
    std::thread reader([this, &readDone, &waited] {
        waited = Get(elementPath + "AUSSENTEMP");
        readDone = true;
    });
    const size_t requestsBefore = bus.Requests().size();
    ASSERT_TRUE(WaitUntil([&] { return bus.Requests().size() > requestsBefore; }, 30000));
    for (const char* route : {"/api/v1/info", "/metrics", "/api/v1/values", "/api/v1/controllers"}) {
        SCOPED_TRACE(route);
        HttpReply reply;
        ASSERT_TRUE(HttpPeer::Fetch(HttpPort(), route, reply));
        EXPECT_EQ(reply.status, 200);
    }
    EXPECT_FALSE(readDone) << "the read ended before its time-out";
    // The stop does not wait out the read: it is answered or closed.
    ASSERT_TRUE(server->SendSignal(SIGTERM));
    EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
    reader.join();
    EXPECT_TRUE(waited.status == 0 || waited.status == 503 || waited.status == 504) << waited.text;
}

}  // namespace
