// The texts the HTTP server builds: JSON strings of outside text, the
// histogram's cumulative buckets and the info document's fields.
#include "httpserver/GatewayFigures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "httpserver/JsonText.h"

namespace {

TEST(JsonString, OutsideTextBecomesAValidJsonStringOfItsSafeText)
{
    struct Case {
        std::string text;
        std::string decoded;  // what a JSON parser reads back
    };
    const std::vector<Case> cases{
        {"plain", "plain"},
        {"say \"hi\"", "say \"hi\""},
        {"C:\\dev", "C:\\dev"},
        {"line\nbreak", "line\\x0abreak"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"\xff\xfe"
         "45",
         "\\xff\\xfe45"},
        {"Au\xc3\x9f"
         "entemperatur",
         "Au\xc3\x9f"
         "entemperatur"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decoded);
        const nlohmann::json parsed = nlohmann::json::parse(JsonString(c.text), nullptr, false);
        ASSERT_TRUE(parsed.is_string()) << JsonString(c.text);
        EXPECT_EQ(parsed.get<std::string>(), c.decoded);
    }
}

TEST(GatewayMetrics, HistogramBucketsAreCumulativeUpToEveryAnswer)
{
    GatewayFigures figures;
    figures.version = "1.2.0";
    // One answer at most 5 ms, two at most 20 ms, one at most 1 s, one longer.
    figures.bus.answerBuckets = {1, 0, 2, 0, 0, 0, 0, 1};
    figures.bus.answered = 5;
    figures.bus.answerSecondsSum = 2.5;
    figures.bus.busLoadPercent = 12.5;
    const std::string text = MetricsText(figures);
    for (const char* line : {
             "thermgate_answer_seconds_bucket{le=\"0.005\"} 1\n",
             "thermgate_answer_seconds_bucket{le=\"0.01\"} 1\n",
             "thermgate_answer_seconds_bucket{le=\"0.02\"} 3\n",
             "thermgate_answer_seconds_bucket{le=\"0.25\"} 3\n",
             "thermgate_answer_seconds_bucket{le=\"1\"} 4\n",
             "thermgate_answer_seconds_bucket{le=\"+Inf\"} 5\n",
             "thermgate_answer_seconds_sum 2.5\n",
             "thermgate_answer_seconds_count 5\n",
             "thermgate_bus_load_ratio 0.125\n",
             "# TYPE thermgate_answer_seconds histogram\n",
             "thermgate_build_info{version=\"1.2.0\"} 1\n",
             // The count takes the streams' losses as well as the monitor port's.
             "# HELP thermgate_frames_dropped_total Frames that slow monitor clients and frame streams missed.\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}

TEST(GatewayInfo, TheDocumentHoldsEveryFieldWithOutsideTextMadeSafe)
{
    GatewayFigures figures;
    figures.version = "1.2.0";
    figures.device = "socketcan:\x1b]0;x\a";
    figures.identification = 0x2a0f;
    figures.identificationVersion = "42-15";
    figures.bus.received = 7;
    figures.bus.busLoadPercent = 3.25;
    figures.bus.uptimeSeconds = 61.9;
    figures.telegramClients = 2;
    figures.httpClients = 1;
    figures.readOnly = true;
    figures.token = "all";
    const nlohmann::json info = nlohmann::json::parse(InfoJson(figures), nullptr, false);
    ASSERT_TRUE(info.is_object()) << InfoJson(figures);
    EXPECT_EQ(info["device"], "socketcan:\\x1b]0;x\\x07");
    EXPECT_EQ(info["identification"], "0x2a0f");
    EXPECT_EQ(info["identification_version"], "42-15");
    EXPECT_EQ(info["statistics"]["rx"], 7);
    EXPECT_DOUBLE_EQ(info["statistics"]["busload"].get<double>(), 3.2);
    EXPECT_EQ(info["statistics"]["uptime"], 61);
    EXPECT_EQ(info["clients"], nlohmann::json({{"telegram", 2}, {"monitor", 0}, {"http", 1}}));
    EXPECT_EQ(info["read_only"], true);
    EXPECT_EQ(info["token"], "all");
}

}  // namespace
