// A set's payload checked against its element, and the result objects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dictionary/ElsterTable.h"
#include "mqttbridge/Payloads.h"
#include "values/ElementLookup.h"

namespace {

ElementConfig Writable(const char* name, double min = 0, double max = 0, double step = 0)
{
    ElementConfig element;
    element.controller = 0x180;
    element.row = FindElementRow(name);
    element.intervalSeconds = 60;
    element.writable = true;
    element.hasLimits = step > 0;
    element.min = min;
    element.max = max;
    element.step = step;
    return element;
}

}  // namespace

TEST(BridgePayloads, SetPayloadsAreCheckedAgainstTypeAndLimits)
{
    struct Case {
        ElementConfig element;
        std::string payload;
        bool ok;
        uint16_t raw;       // when ok
        const char* error;  // part of it, when not
    };
    const ElementConfig boiler = Writable("KESSELSOLLTEMP", 20, 60, 0.5);
    ElementConfig readOnly = boiler;
    readOnly.writable = false;
    const std::vector<Case> cases = {
        {boiler, "45", true, 450, ""},
        {boiler, "45.5", true, 455, ""},
        {boiler, "60.5", false, 0, "out of range: 20 to 60"},
        {boiler, "19.9", false, 0, "out of range"},
        {boiler,
         "\xff\xfe"
         "45",
         false, 0,
         "\"\xff\xfe"
         "45\""},
        {boiler, "", false, 0, "\"\" is no value for KESSELSOLLTEMP: out of range: 20 to 60 in steps of 0.5"},
        {Writable("KESSELSOLLTEMP"), "", false, 0, "is not a value"},
        {readOnly, "45", false, 0, "not writable"},
        {Writable("PROGRAMMSCHALTER"), "Automatik", true, 0x0200, ""},
        {Writable("PROGRAMMSCHALTER"), "Urlaub", false, 0, "operating mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const SetCheck check = CheckSetPayload(c.element, c.payload);
        EXPECT_EQ(check.ok, c.ok) << check.error;
        if (c.ok)
            EXPECT_EQ(check.raw, c.raw);
        else
            EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error;
    }
}

TEST(BridgePayloads, SetsOffTheStepsAreRoundedToTheNearestStepFromMinAndOnlyValuesBeyondTheLimitsRefused)
{
    struct Case {
        ElementConfig element;
        std::string payload;
        uint16_t raw;       // 0: refused
        bool rounded;       // raw is the payload rounded to the steps
        const char* error;  // the whole refusal
    };
    const ElementConfig boiler = Writable("KESSELSOLLTEMP", 30, 60, 0.5);
    const ElementConfig offZero = Writable("KESSELSOLLTEMP", 20.3, 59.9, 0.2);
    const ElementConfig belowZero = Writable("KESSELSOLLTEMP", -10, 10, 0.2);
    // A whole-number type, which Home Assistant sends as "45.0".
    const ElementConfig hysteresis = Writable("MAX_HYSTERESE", 5, 100, 5);
    const char* const boilerRange = "out of range: 30 to 60 in steps of 0.5";
    const std::vector<Case> cases = {
        {boiler, "30", 300, false, ""},
        {boiler, "30.5", 305, false, ""},
        {boiler, "45.0", 450, false, ""},
        {boiler, "60", 600, false, ""},
        {boiler, "45.3", 455, true, ""},
        {boiler, "45.2", 450, true, ""},
        {boiler, "30.1", 300, true, ""},
        {boiler, "59.9", 600, true, ""},
        {boiler, "29.9", 0, false, boilerRange},
        {boiler, "29.5", 0, false, boilerRange},
        {boiler, "60.5", 0, false, boilerRange},
        {boiler, "60.1", 0, false, boilerRange},
        {boiler, "-45", 0, false, boilerRange},
        {boiler, "45.25", 0, false, "\"45.25\" is no value for KESSELSOLLTEMP: out of range: 30 to 60 in steps of 0.5"},
        {boiler, "warm", 0, false, "\"warm\" is no value for KESSELSOLLTEMP: out of range: 30 to 60 in steps of 0.5"},
        {boiler, "4000", 0, false, "\"4000\" is no value for KESSELSOLLTEMP: out of range: 30 to 60 in steps of 0.5"},
        // The steps count from min, not from zero; a half goes away from zero.
        {offZero, "20.5", 205, false, ""},
        {offZero, "59.9", 599, false, ""},
        {offZero, "20.6", 207, true, ""},
        {offZero, "20.4", 205, true, ""},
        {offZero, "20", 0, false, "out of range: 20.3 to 59.9 in steps of 0.2"},
        {belowZero, "-5.1", 0xFFCC, true, ""},
        {belowZero, "5.1", 52, true, ""},
        {belowZero, "-0.1", 0xFFFE, true, ""},
        {hysteresis, "45.0", 0x2d00, false, ""},
        {hysteresis, "100", 0x6400, false, ""},
        {hysteresis, "47.0", 0x2d00, true, ""},
        {hysteresis, "48", 0x3200, true, ""},
        {hysteresis, "0", 0, false, "out of range: 5 to 100 in steps of 5"},
        {hysteresis, "45.5", 0, false, "\"45.5\" is no value for MAX_HYSTERESE: out of range: 5 to 100 in steps of 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ElsterTable[c.element.row].name) + " " + c.payload);
        const SetCheck check = CheckSetPayload(c.element, c.payload);
        EXPECT_EQ(check.ok, c.raw != 0) << check.error;
        if (check.ok) {
            EXPECT_EQ(check.raw, c.raw);
            EXPECT_EQ(check.rounded, c.rounded);
        } else {
            EXPECT_EQ(check.error, c.error);
        }
    }
}

TEST(BridgePayloads, ACounterIsNotWritten)
{
    ElementConfig counter = Writable("WAERMEERTRAG_HEIZ_SUM_KWH");
    counter.mwhRow = FindElementRow("WAERMEERTRAG_HEIZ_SUM_MWH");
    counter.stem = "WAERMEERTRAG_HEIZ_SUM";
    const SetCheck check = CheckSetPayload(counter, "1");
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.error, "not writable");
}

TEST(BridgePayloads, ResultsAreValidJsonWhateverTheirText)
{
    const std::string refused = ResultPayload(false,
                                              "\"\xff\xfe"
                                              "45\" is not a value");
    const nlohmann::json result = nlohmann::json::parse(refused, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << refused;
    EXPECT_EQ(result, nlohmann::json({{"ok", false}, {"error", "\"\\xff\\xfe45\" is not a value"}}));
    EXPECT_EQ(ResultPayload(true, "45.0"), R"({"ok":true,"value":"45.0"})");
    EXPECT_EQ(ResultPayload(true, "21.5", "rounded to 21.5"), R"({"ok":true,"value":"21.5","note":"rounded to 21.5"})");
}

TEST(BridgePayloads, SizeLimit)
{
    EXPECT_EQ(PayloadSizeError(0), "");
    EXPECT_EQ(PayloadSizeError(maxPayloadBytes), "");
    EXPECT_EQ(PayloadSizeError(1 << 20), "payload of 1048576 bytes refused: at most 256");
}
