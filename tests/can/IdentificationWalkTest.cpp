// The one walk of the identification probes, under the bus's rules (device
// ids and configuration words count) and the simulation's (only a software
// number with its version counts), on controllers that answer from a map.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "can/IdentificationWalk.h"

namespace {

constexpr uint16_t deviceId = 0x000B;
constexpr uint16_t configuration = 0x015B;
constexpr uint16_t number = 0x0199;
constexpr uint16_t version = 0x019A;

using Elements = std::map<std::pair<uint16_t, uint16_t>, uint16_t>;

struct Walked {
    std::optional<ProbeFinding> finding;
    std::vector<std::pair<uint16_t, uint16_t>> reads;
};

// Elements missing from the map do not answer.
Walked Walk(const Elements& elements, bool deviceWordsIdentify, int stopAfterProbes = -1)
{
    Walked walked;
    int probes = 0;
    walked.finding = WalkIdentificationProbes(
        [&](uint16_t canId, uint16_t index) -> std::optional<uint16_t> {
            walked.reads.emplace_back(canId, index);
            auto it = elements.find({canId, index});
            if (it == elements.end())
                return std::nullopt;
            return it->second;
        },
        ProbeRules{deviceWordsIdentify}, [&] { return stopAfterProbes >= 0 && probes++ >= stopAfterProbes; });
    return walked;
}

TEST(IdentificationWalk, RulesOfTheBusAndOfTheSimulation)
{
    struct Case {
        const char* name;
        Elements elements;
        int bus;         // identification under the bus's rules, -1: none
        int simulation;  // under the simulation's
    } cases[] = {
        {"nothing answers", {}, -1, -1},
        {"device id of the first controller", {{{0x601, deviceId}, 0x0A1B}}, 0x0A1B, -1},
        {"device id of a later controller", {{{0x480, deviceId}, 0x0C1D}}, 0x0C1D, -1},
        {"configuration word of controller 0", {{{0x000, configuration}, 0x2233}}, 0x2233, -1},
        {"device id 0 and 0x8000 do not count",
         {{{0x601, deviceId}, 0}, {{0x301, deviceId}, 0x8000}, {{0x480, deviceId}, 0x0044}},
         0x0044,
         -1},
        {"software number with its version", {{{0x601, number}, 0x0012}, {{0x601, version}, 0x0034}}, 0x1234, 0x1234},
        {"both in the high byte", {{{0x301, number}, 0x1200}, {{0x301, version}, 0x3400}}, 0x1234, 0x1234},
        {"a device id comes before a software number",
         {{{0x500, deviceId}, 0x0777}, {{0x601, number}, 0x0012}, {{0x601, version}, 0x0034}},
         0x0777,
         0x1234},
        {"a number without an answering version passes on",
         {{{0x601, number}, 0x0012}, {{0x301, number}, 0x0056}, {{0x301, version}, 0x0078}},
         0x5678,
         0x5678},
        {"a version of 0x8000 composes none",
         {{{0x601, number}, 0x0012}, {{0x601, version}, 0x8000}, {{0x480, number}, 0x0001}, {{0x480, version}, 2}},
         0x0102,
         0x0102},
        {"a pair composing 0x8000 is none", {{{0x601, number}, 0x0080}, {{0x601, version}, 0x0100}}, -1, -1},
        {"a number of 0 is none", {{{0x601, number}, 0}, {{0x601, version}, 0x0034}}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bus : {true, false}) {
            const Walked walked = Walk(c.elements, bus);
            const int expected = bus ? c.bus : c.simulation;
            ASSERT_EQ(walked.finding.has_value(), expected >= 0) << (bus ? "bus" : "simulation");
            if (walked.finding) {
                EXPECT_EQ(walked.finding->identification, expected) << (bus ? "bus" : "simulation");
            }
        }
    }
}

TEST(IdentificationWalk, TheFindingNamesTheControllerAndThePair)
{
    const Walked walked = Walk({{{0x480, number}, 0x0012}, {{0x480, version}, 0x0034}}, false);
    ASSERT_TRUE(walked.finding);
    EXPECT_EQ(walked.finding->canId, 0x480);
    EXPECT_EQ(walked.finding->elementIndex, number);
    EXPECT_EQ(walked.finding->number, 0x0012);
    EXPECT_EQ(walked.finding->version, 0x0034);
}

TEST(IdentificationWalk, ProbesInTableOrderAndTheVersionRightAfterItsNumber)
{
    const Walked walked = Walk({{{0x601, number}, 0x0012}}, true);
    EXPECT_FALSE(walked.finding);
    const std::vector<std::pair<uint16_t, uint16_t>> expected = {
        {0x601, deviceId},      {0x301, deviceId}, {0x480, deviceId}, {0x500, deviceId},
        {0x000, configuration}, {0x601, number},   {0x601, version},  {0x301, number},
        {0x480, number},        {0x500, number},   {0x000, number},
    };
    EXPECT_EQ(walked.reads, expected);
}

TEST(IdentificationWalk, AStopEndsTheWalkWithoutAFinding)
{
    const Walked walked = Walk({{{0x601, number}, 0x0012}, {{0x601, version}, 0x0034}}, true, 3);
    EXPECT_FALSE(walked.finding);
    EXPECT_EQ(walked.reads.size(), 3u);
}

}  // namespace
