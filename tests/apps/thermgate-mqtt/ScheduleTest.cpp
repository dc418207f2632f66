// The bridge's read schedule as the bus sees it: thermgate-mqtt between a
// real broker and thermgate on the tests' virtual network adapter, whose
// wire shows every request with its time. Short intervals, so that a few
// of them pass within the test.
#include "BridgeFixture.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t controller = 0x180;

// count element indices of the table, each the first row of its index,
// none of the counter parts or the software elements.
std::vector<uint16_t> PlainIndices(size_t count)
{
    std::vector<uint16_t> indices;
    for (int row = 0; row < ElsterTableSize && indices.size() < count; ++row) {
        const uint16_t index = ElsterTable[row].index;
        if (ElementRow(index) != row || index == 0x000B || index == 0x0199 || index == 0x019A || index == 0x0930 ||
            index == 0x0931)
            continue;
        indices.push_back(index);
    }
    return indices;
}

class ScheduleTest : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        ASSERT_TRUE(adapter.Start());
    }

    // The reads of the configured elements on the wire (not the questions
    // after a connect), with their times, from the frame event from on.
    std::vector<std::pair<uint16_t, Clock::time_point>> Reads(size_t from = 0) const
    {
        std::vector<std::pair<uint16_t, Clock::time_point>> reads;
        const std::vector<AsciiAdapterProtocol::FrameEvent> events = adapter.FrameEvents();
        for (size_t i = from; i < events.size(); ++i) {
            const int index = ReadIndex(events[i].line, controller);
            if (index >= 0 && configured.count(static_cast<uint16_t>(index)))
                reads.emplace_back(static_cast<uint16_t>(index), events[i].received);
        }
        return reads;
    }

    std::set<uint16_t> configured;
    VirtualControllers bus;
    VirtualTcpAdapter adapter{bus};
};

}  // namespace

// 40 elements at 8 s, started, then after the server came back, then after
// the broker came back: a sweep reads each once, the intervals after it
// each once more, and no element is read again within its interval.
TEST_F(ScheduleTest, AfterEachSweepEveryElementIsReadOncePerIntervalAndNeverSooner)
{
    const int interval = 8;
    const size_t count = 40;
    const std::vector<uint16_t> indices = PlainIndices(count);
    ASSERT_EQ(indices.size(), count);
    std::map<uint16_t, uint16_t> values;
    std::string elements;
    for (uint16_t index : indices) {
        values[index] = 100;
        configured.insert(index);
        elements += "[[element]]\ncontroller = " + std::to_string(controller) + "\nelement = " + std::to_string(index) +
                    "\ninterval = " + std::to_string(interval) + "\n\n";
    }
    bus.Add(controller, values);
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(StartServerOn({"--reply-timeout", "1000", adapter.Address()}));
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    ASSERT_TRUE(StartBridge(WriteConfig(elements)));

    // The sweep starts with the first read of the run (from event from on)
    // and the two intervals after it are checked once the last element was
    // read in the third.
    const auto checkRun = [&](size_t from, const char* run) {
        const auto first = [&]() {
            const auto reads = Reads(from);
            return reads.empty() ? Clock::time_point::max() : reads.front().second;
        };
        ASSERT_TRUE(WaitUntil([&] { return first() != Clock::time_point::max(); }, 60000)) << run;
        const Clock::time_point sweep = first();
        const Clock::duration period = std::chrono::seconds(interval);
        // Half a slot's spacing ahead of each bound: a read on the bound
        // falls into its own interval, whatever the path's delay.
        const Clock::duration margin = period / static_cast<long>(count) / 2;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto reads = Reads(from);
                return !reads.empty() && reads.back().second >= sweep + 3 * period;
            },
            120000))
            << run;
        const auto reads = Reads(from);
        for (int window = 0; window < 3; ++window) {
            const Clock::time_point begin = sweep + window * period - (window == 0 ? period : margin);
            const Clock::time_point end = sweep + (window + 1) * period - margin;
            const size_t inWindow =
                static_cast<size_t>(std::count_if(reads.begin(), reads.end(), [&](const auto& read) {
                    return read.second >= begin && read.second < end;
                }));
            if (window == 0) {
                EXPECT_EQ(inWindow, count) << run << ": the sweep reads every element once";
            } else {
                EXPECT_GE(inWindow, count * 95 / 100) << run << ", interval " << window << " after the sweep";
                EXPECT_LE(inWindow, count * 105 / 100) << run << ", interval " << window << " after the sweep";
            }
        }
        // Measured on the wire: a tenth of a second for the path's delay.
        std::map<uint16_t, Clock::time_point> last;
        for (const auto& read : reads) {
            const auto before = last.find(read.first);
            if (before != last.end()) {
                EXPECT_GE(read.second - before->second, period - std::chrono::milliseconds(100))
                    << run << ": element " << read.first << " read again within its interval";
            }
            last[read.first] = read.second;
        }
    };
    checkRun(0, "start");

    const uint16_t port = serverPort;
    size_t from = probe->Count();
    ASSERT_TRUE(StopServer());
    ASSERT_GE(probe->WaitForMessage(
                  [](const MqttMessage& m) { return m.topic == "thermgate/t/status" && m.payload == "offline"; }, from,
                  60000),
              0);
    const size_t before = adapter.FrameEvents().size();
    ASSERT_TRUE(StartServerOn({"--reply-timeout", "1000", adapter.Address()}, port));
    checkRun(before, "reconnect");

    // The broker's restart leaves the schedule as it is: no sweep, the
    // intervals from its return on each read every element once.
    probe.reset();
    ASSERT_TRUE(StopBroker());
    ASSERT_TRUE(StartBroker());
    ASSERT_TRUE(broker->WaitForOutput("as thermgate-t", 60000));
    const Clock::time_point back = Clock::now();
    const Clock::duration period = std::chrono::seconds(interval);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto reads = Reads(before);
            return !reads.empty() && reads.back().second >= back + 2 * period;
        },
        120000));
    const auto reads = Reads(before);
    for (int window = 0; window < 2; ++window) {
        const size_t inWindow = static_cast<size_t>(std::count_if(reads.begin(), reads.end(), [&](const auto& read) {
            return read.second >= back + window * period && read.second < back + (window + 1) * period;
        }));
        EXPECT_GE(inWindow, count * 95 / 100) << "interval " << window << " after the broker's return";
        EXPECT_LE(inWindow, count * 105 / 100) << "interval " << window << " after the broker's return";
    }
    std::map<uint16_t, Clock::time_point> last;
    for (const auto& read : reads) {
        const auto earlier = last.find(read.first);
        if (earlier != last.end()) {
            EXPECT_GE(read.second - earlier->second, period - std::chrono::milliseconds(100))
                << "element " << read.first << " read again within its interval";
        }
        last[read.first] = read.second;
    }
}
