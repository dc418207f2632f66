#include "httpserver/ValueMetrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ValueCache::Value Held(uint16_t controller, uint16_t index, uint16_t value, HeardKind kind = HeardKind::answer)
{
    ValueCache::Value held;
    held.controller = controller;
    held.index = index;
    held.value = value;
    held.kind = kind;
    return held;
}

TEST(ValueMetrics, AnElementsNumberByItsType)
{
    struct Case {
        const char* what;
        uint16_t index;
        uint16_t value;
        const char* number;  // null: no sample
    };
    const Case cases[] = {
        {"tenths (AUSSENTEMP)", 0x000c, 0x0045, "6.9"},
        {"negative tenths", 0x000c, 0xFFFB, "-0.5"},
        {"hundredths (HEIZKURVE)", 0x010e, 0x0037, "0.55"},
        {"thousandths", 0x07fc, 0x04D2, "1.234"},
        {"a plain signed number (FEHLERMELDUNG)", 0x0001, 0xFFFF, "-1"},
        {"a byte (VERDAMPFERTEMP)", 0x0014, 0x00FE, "-2"},
        {"bytes exchanged (MAX_HYSTERESE)", 0x0023, 0x0102, "513"},
        {"on (WW_ECO)", 0x027e, 0x0001, "1"},
        {"off", 0x027e, 0x0000, "0"},
        {"neither on nor off", 0x027e, 0x0002, nullptr},
        {"on in the high byte (SOMMERBETRIEB)", 0xfdb4, 0x0100, "1"},
        {"off in the high byte", 0xfdb4, 0x0000, "0"},
        {"on in the wrong byte", 0xfdb4, 0x0001, nullptr},
        {"not available", 0x000c, 0x8000, nullptr},
        {"a time of day (UHRZEIT)", 0x0009, 0x0C1E, nullptr},
        {"a date (DATUM)", 0x000a, 0x0401, nullptr},
        {"a version (GERAETE_ID)", 0x000b, 0x2A0F, nullptr},
        {"a mode (PROGRAMMSCHALTER)", 0x0112, 0x0100, nullptr},
        {"an error number", 0x0b06, 0x0002, nullptr},
        {"an element the table does not know", 0x7777, 0x0001, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string number = "untouched";
        EXPECT_EQ(ElementNumber(c.index, c.value, number), c.number != nullptr);
        if (c.number != nullptr) {
            EXPECT_EQ(number, c.number);
        }
    }
}

TEST(ValueMetrics, OneSamplePerNumericValueByControllerAndIndex)
{
    const std::vector<ValueCache::Value> values{
        Held(0x301, 0x000c, 0x0032),
        Held(0x180, 0x0112, 0x0100),  // a mode: none
        Held(0x180, 0x000e, 0x01E2, HeardKind::write),
        Held(0x180, 0x000c, 0x0045),
        Held(0x180, 0x7777, 0x0001),  // unknown: none
        Held(0x601, 0x000c, 0x8000),  // not available: none
    };
    EXPECT_EQ(ElementValueMetrics(values),
              "# HELP thermgate_element_value The last value the bus carried for the element, in the element's own "
              "unit.\n"
              "# TYPE thermgate_element_value gauge\n"
              "thermgate_element_value{controller=\"0x180\",element=\"AUSSENTEMP\"} 6.9\n"
              "thermgate_element_value{controller=\"0x180\",element=\"SPEICHERISTTEMP\"} 48.2\n"
              "thermgate_element_value{controller=\"0x301\",element=\"AUSSENTEMP\"} 5.0\n");
}

TEST(ValueMetrics, TheFamilyIsToldWithoutAValue)
{
    EXPECT_EQ(ElementValueMetrics({}),
              "# HELP thermgate_element_value The last value the bus carried for the element, in the element's own "
              "unit.\n"
              "# TYPE thermgate_element_value gauge\n");
}

}  // namespace
