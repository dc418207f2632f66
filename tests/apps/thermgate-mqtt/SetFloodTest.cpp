// A publisher that floods an element with sets the bridge refuses or holds:
// per element and kind of refusal the console gets the first line, then at
// most one per 10 s with the count of those left out, while every set still
// gets its result on MQTT.
#include "BridgeFixture.h"

#include "support/WaitUntil.h"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string base = "thermgate/t/";
const std::string setPoint = base + "180/KESSELSOLLTEMP";

struct Flood {
    const char* name;
    const char* before;   // a set that goes through first; empty: none
    std::string payload;  // of every set of the flood
    const char* line;     // what the element's line of this kind holds
};

const Flood floods[] = {
    {"out_of_range", "", "99", "set 0x180 KESSELSOLLTEMP: out of range: 20 to 60 in steps of 0.5"},
    {"no_value", "", "warm", "set 0x180 KESSELSOLLTEMP: \"warm\" is no value for KESSELSOLLTEMP"},
    {"too_long", "", std::string(300, '4'), "set 0x180 KESSELSOLLTEMP: payload of 300 bytes refused"},
    {"held", "45", "46", "set 0x180 KESSELSOLLTEMP: 46.0 held for "},
};

void PrintTo(const Flood& flood, std::ostream* out)
{
    *out << flood.name;
}

constexpr int floodSize = 150;

class SetFloodTest : public BridgeTest, public ::testing::WithParamInterface<Flood> {
protected:
    size_t Results(const std::string& topic) const
    {
        size_t count = 0;
        for (const MqttMessage& message : probe->Messages())
            count += message.topic == topic + "/result" ? 1 : 0;
        return count;
    }

    // Publishes a set and waits for its result; false when none came.
    bool SetAndWait(const std::string& payload)
    {
        const size_t from = probe->Count();
        return probe->Publish(setPoint + "/set", payload) &&
               probe->WaitForMessage([&](const MqttMessage& m) { return m.topic == setPoint + "/result"; }, from) >= 0;
    }
};

// The count of "(N more in 10 s)" of every line that holds text, in order
// (0 for a line without).
std::vector<long> Counts(const std::string& output, const std::string& text)
{
    std::vector<long> counts;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t open = line.rfind(" (");
        counts.push_back(open != std::string::npos && line.find(" more in 10 s)", open) != std::string::npos
                             ? std::stol(line.substr(open + 2))
                             : 0);
    }
    return counts;
}

// One writable element, read once an hour: after its first read the worker
// has nothing to do but the sets.
const char* const idleSetPoint = R"([[element]]
controller = 0x180
element = "KESSELSOLLTEMP"
interval = 3600
writable = true
min = 20
max = 60
step = 0.5
)";

}  // namespace

TEST_P(SetFloodTest, PerElementAndKindTheFirstLineThenOnePer10sWithItsCount)
{
    const Flood& flood = GetParam();
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(StartServer());
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    ASSERT_TRUE(StartBridge(WriteConfig(idleSetPoint)));
    ASSERT_TRUE(probe->WaitFor(setPoint));
    if (*flood.before) {
        ASSERT_TRUE(SetAndWait(flood.before));
    }
    const size_t resultsBefore = Results(setPoint);
    const auto floodStart = std::chrono::steady_clock::now();
    // One after the other, each with its result: sets of one element that
    // wait together would be one (the last wins).
    for (int i = 0; i < floodSize; ++i) {
        ASSERT_TRUE(SetAndWait(flood.payload)) << i;
    }
    const long handled = static_cast<long>(Results(setPoint) - resultsBefore);
    const long floodSeconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - floodStart).count());
    ASSERT_EQ(handled, floodSize);
    ASSERT_TRUE(bridge->WaitForOutput(flood.line)) << bridge->Output().substr(0, 4000);
    const std::vector<long> during = Counts(bridge->Output(), flood.line);
    EXPECT_LE(static_cast<long>(during.size()), 1 + floodSeconds / 10) << bridge->Output().substr(0, 4000);
    EXPECT_EQ(during.front(), 0);
    long printedOrCounted = 0;
    for (long count : during)
        printedOrCounted += 1 + count;

    // Once the window has passed, the next set prints with the count of
    // those left out since the last line.
    EXPECT_TRUE(WaitUntil(
        [&] { return SetAndWait(flood.payload) && bridge->WaitForOutputCount(flood.line, during.size() + 1, 2000); },
        90000, 100));
    const auto nextLine = std::chrono::steady_clock::now();
    if (during.size() == 1) {
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(nextLine - floodStart).count(), 10000);
    }
    const std::vector<long> after = Counts(bridge->Output(), flood.line);
    ASSERT_EQ(after.size(), during.size() + 1) << bridge->Output().substr(0, 4000);
    const long total = static_cast<long>(Results(setPoint) - resultsBefore);
    // Every set of the flood after the last line of it, and those sent since
    // but the one that printed.
    EXPECT_GE(after.back(), handled - printedOrCounted);
    EXPECT_LE(after.back(), total - printedOrCounted - 1);
}

INSTANTIATE_TEST_SUITE_P(Floods, SetFloodTest, ::testing::ValuesIn(floods),
                         [](const ::testing::TestParamInfo<Flood>& param) { return param.param.name; });
