// thermgate's --metrics-values as Prometheus meets it, through its own
// parser: the values the bus carried (answers and a write seen on it) as
// thermgate_element_value by controller and element, numbers only, and no
// such family without the option.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "support/HttpFixture.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

std::string AdapterLine(const std::string& id, const std::string& data)
{
    return "t" + id + std::to_string(data.size() / 2) + data + "\r";
}

std::string Series(const std::string& controller, const std::string& element)
{
    return "thermgate_element_value{controller=" + controller + ",element=" + element + "}";
}

class HttpMetricsValuesTest : public WithHttpServer<ThermgateAdapterTest<VirtualTcpAdapter>> {
protected:
    // What a display's reads and a write put on the bus, none of it asked
    // for by thermgate; the last frame is the write.
    void InjectTraffic()
    {
        adapter.Inject(AdapterLine("180", "6201FA000C0045") +  // AUSSENTEMP 6.9
                       AdapterLine("180", "6201FA000E8000") +  // SPEICHERISTTEMP not available
                       AdapterLine("180", "6201FA00090C1E") +  // UHRZEIT, a time of day
                       AdapterLine("180", "6201FA027E0001") +  // WW_ECO on
                       AdapterLine("301", "3200FA000C0032") +  // AUSSENTEMP of another controller
                       AdapterLine("180", "6201FA0112") +      // PROGRAMMSCHALTER cut before its value
                       AdapterLine("301", "3000FA000500D7"));  // a write of RAUMSOLLTEMP_I 21.5 to 0x180
    }

    // Until the cache holds the write, the last of the traffic.
    bool WaitForTheWrite()
    {
        return WaitUntil(
            [&] {
                const ApiReply values = Get("/api/v1/values?controller=0x180");
                for (const nlohmann::json& value : values.body.value("values", nlohmann::json::array()))
                    if (value.value("element", "") == "RAUMSOLLTEMP_I")
                        return true;
                return false;
            },
            60000, 50);
    }
};

TEST_F(HttpMetricsValuesTest, TheCachedNumbersAreSeriesByControllerAndElement)
{
    ASSERT_TRUE(StartWithHttp({"--metrics-values"}));
    const size_t sent = adapter.FrameLines().size();
    InjectTraffic();
    ASSERT_TRUE(WaitForTheWrite());
    const ParsedMetrics metrics = ReadMetrics();
    ASSERT_TRUE(metrics.ok) << metrics.output;
    EXPECT_EQ(metrics.types.at("thermgate_element_value"), "gauge");
    std::map<std::string, double> series;
    for (const auto& sample : metrics.samples)
        if (sample.first.rfind("thermgate_element_value{", 0) == 0)
            series.insert(sample);
    const std::map<std::string, double> expected{
        {Series("0x180", "AUSSENTEMP"), 6.9},
        {Series("0x180", "WW_ECO"), 1},
        {Series("0x180", "RAUMSOLLTEMP_I"), 21.5},
        {Series("0x301", "AUSSENTEMP"), 5.0},
    };
    EXPECT_EQ(series, expected) << metrics.output;
    // The gateway's own families are all still there.
    EXPECT_EQ(metrics.types.at("thermgate_frames_received"), "counter");
    EXPECT_EQ(metrics.types.at("thermgate_build_info"), "gauge");
    EXPECT_EQ(adapter.FrameLines().size(), sent) << "thermgate asked the bus to fill its metrics";

    // A new answer moves its series.
    adapter.Inject(AdapterLine("180", "6201FA000CFFFB"));
    ParsedMetrics after;
    EXPECT_TRUE(WaitUntil(
        [&] {
            after = ReadMetrics();
            return after.ok && after.Value(Series("0x180", "AUSSENTEMP")) == -0.5;
        },
        60000, 50))
        << after.output;
}

TEST_F(HttpMetricsValuesTest, WithoutTheOptionNoValueIsASeries)
{
    ASSERT_TRUE(StartWithHttp());
    InjectTraffic();
    ASSERT_TRUE(WaitForTheWrite());
    const ParsedMetrics metrics = ReadMetrics();
    ASSERT_TRUE(metrics.ok) << metrics.output;
    EXPECT_EQ(metrics.types.count("thermgate_element_value"), 0u) << metrics.output;
    EXPECT_EQ(metrics.types.count("thermgate_frames_received"), 1u) << metrics.output;
}

}  // namespace
