// The bridge's reading side: an element read once whichever entities use
// it, and a counter pair read so that a roll-over never tears it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mqttbridge/ElementReads.h"

TEST(BridgeElementReads, AnElementAddedAgainIsTheSameReadAtTheShorterInterval)
{
    ElementReads reads;
    const size_t outside = reads.Add({0x180, 0x000c, -1, 300});
    const size_t other = reads.Add({0x180, 0x000f, -1, 60});
    const size_t pair = reads.Add({0x500, 0x0930, 0x0931, 60});
    EXPECT_EQ(reads.Add({0x180, 0x000c, -1, 60}), outside);
    EXPECT_EQ(reads.Add({0x180, 0x000c, -1, 900}), outside);
    // The same index of another controller, or as a pair, is another read.
    EXPECT_NE(reads.Add({0x301, 0x000c, -1, 60}), outside);
    EXPECT_NE(reads.Add({0x500, 0x0930, -1, 60}), pair);
    EXPECT_NE(other, outside);
    EXPECT_EQ(reads.Size(), 5u);
    EXPECT_EQ(reads[outside].intervalSeconds, 60);
}

namespace {

// A controller whose answers change as it is asked: each index answers the
// values of its list in turn (the last one again when the list is used up).
struct Script {
    std::map<uint16_t, std::vector<uint16_t>> answers;
    std::map<uint16_t, size_t> asked;
    std::vector<uint16_t> order;
    uint16_t refuse = 0xffff;

    RequestResult operator()(uint16_t, uint16_t index, uint16_t& value)
    {
        order.push_back(index);
        if (index == refuse)
            return RequestResult::refused;
        const std::vector<uint16_t>& values = answers[index];
        size_t& next = asked[index];
        value = values[std::min(next, values.size() - 1)];
        ++next;
        return RequestResult::answered;
    }
};

struct PairCase {
    const char* name;
    std::vector<uint16_t> kwh;  // its answers in turn
    std::vector<uint16_t> mwh;
    uint16_t refuse;  // an index that is refused; 0xffff: none
    std::vector<uint16_t> order;
    RequestResult result;
    uint16_t value;
    uint16_t carry;
};

}  // namespace

TEST(BridgeElementReads, ACounterPairIsReadOnBothSidesOfItsCarry)
{
    constexpr uint16_t kwh = 0x0930, mwh = 0x0931;
    const PairCase cases[] = {
        {"steady", {291}, {12}, 0xffff, {mwh, kwh, mwh}, RequestResult::answered, 291, 12},
        // 12 999 kWh, then the roll-over to 13 000 before the second carry.
        {"roll_over", {999, 0}, {12, 13}, 0xffff, {mwh, kwh, mwh, kwh}, RequestResult::answered, 0, 13},
        {"carry_refused", {291}, {12}, mwh, {mwh}, RequestResult::refused, 0, 0},
        {"value_refused", {291}, {12}, kwh, {mwh, kwh}, RequestResult::refused, 0, 0},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.answers[kwh] = c.kwh;
        script.answers[mwh] = c.mwh;
        script.refuse = c.refuse;
        const ReadValues values = ElementReads::Read(
            {0x500, kwh, mwh, 60},
            [&](uint16_t controller, uint16_t index, uint16_t& value) { return script(controller, index, value); });
        EXPECT_EQ(script.order, c.order);
        EXPECT_EQ(values.result, c.result);
        if (c.result == RequestResult::answered) {
            EXPECT_EQ(values.value, c.value);
            EXPECT_EQ(values.carry, c.carry);
        }
    }
}

TEST(BridgeElementReads, OnlyAnswersAreKeptAndAnEntityOfSeveralWaitsForAllOfThem)
{
    ElementReads reads;
    const size_t first = reads.Add({0x180, 0x000c, -1, 60});
    const size_t second = reads.Add({0x180, 0x000f, -1, 60});
    std::vector<ReadValues> values;
    EXPECT_FALSE(reads.LastAnswers({first, second}, values));
    reads.Took(first, {RequestResult::answered, 35, 0});
    reads.Took(second, {RequestResult::timedOut, 0, 0});
    EXPECT_FALSE(reads.LastAnswers({first, second}, values));
    ASSERT_TRUE(reads.LastAnswers({first}, values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].value, 35);
    reads.Took(second, {RequestResult::answered, 325, 0});
    // A failure after an answer leaves the answer.
    reads.Took(first, {RequestResult::refused, 0, 0});
    ASSERT_TRUE(reads.LastAnswers({second, first}, values));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].value, 325);
    EXPECT_EQ(values[1].value, 35);
}

// A heard value is taken when it changed, or once an interval has passed
// since the last answer taken (the bridge's own or heard), but never when
// it is older than that answer.
TEST(BridgeElementReads, AHeardValueIsNewsWhenItChangedOrAnIntervalHasPassed)
{
    using Clock = ElementReads::Clock;
    ElementReads reads;
    const size_t outside = reads.Add({0x180, 0x000c, -1, 60});
    const Clock::time_point start{};
    EXPECT_TRUE(reads.IsNews(outside, 35, start)) << "nothing known yet";
    reads.Took(outside, {RequestResult::answered, 35, 0}, start);
    EXPECT_FALSE(reads.IsNews(outside, 35, start + std::chrono::seconds(5)));
    EXPECT_FALSE(reads.IsNews(outside, 35, start + std::chrono::seconds(59)));
    EXPECT_TRUE(reads.IsNews(outside, 36, start + std::chrono::seconds(5)));
    EXPECT_TRUE(reads.IsNews(outside, 35, start + std::chrono::seconds(60)));
    // A failed read is no answer: the interval still counts from the last.
    reads.Took(outside, {RequestResult::timedOut, 0, 0}, start + std::chrono::seconds(30));
    EXPECT_TRUE(reads.IsNews(outside, 35, start + std::chrono::seconds(60)));
    reads.Took(outside, {RequestResult::answered, 35, 0}, start + std::chrono::seconds(60));
    EXPECT_FALSE(reads.IsNews(outside, 35, start + std::chrono::seconds(100)));
    // Heard before the last answer came (during the bridge's own read):
    // older than what it holds, changed or not.
    EXPECT_FALSE(reads.IsNews(outside, 40, start + std::chrono::seconds(59)));
}
