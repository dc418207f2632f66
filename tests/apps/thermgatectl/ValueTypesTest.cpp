// A value of each type written by its text through thermgatectl and read
// back: the text becomes the 16-bit value the type stands for, and the read
// shows it as the element table's type formats it.
#include <nlohmann/json.hpp>

#include <ostream>

#include "CtlFixture.h"

namespace {

struct TypeCase {
    const char* controller;
    const char* element;  // an element of that type held by the controller in the built-in table
    const char* written;
    const char* shown;  // the text a read shows
    unsigned raw;
};

void PrintTo(const TypeCase& c, std::ostream* out)
{
    *out << c.element << " " << c.written;
}

class CtlValueTypes : public CtlTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(CtlValueTypes, WrittenTextReadsBackAsTheTypeShowsIt)
{
    const TypeCase& c = GetParam();
    StartServer({"simulation"});
    CtlRun run = Ctl({"write", c.controller, c.element, c.written});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, std::string(c.controller) + " " + c.element + " " + c.shown + "\n");

    run = Ctl({"--json", "read", c.controller, c.element});
    ASSERT_EQ(run.status, 0) << run.output;
    const nlohmann::json result = nlohmann::json::parse(run.output);
    EXPECT_EQ(result["raw"], c.raw);
    EXPECT_EQ(result["value"], c.shown);
}

INSTANTIATE_TEST_SUITE_P(EveryType, CtlValueTypes,
                         ::testing::Values(TypeCase{"0x180", "FEHLERMELDUNG", "-123", "-123", 0xFF85},
                                           TypeCase{"0x180", "KESSELSOLLTEMP", "-12.5", "-12.5", 0xFF83},
                                           TypeCase{"0x301", "HEIZKURVE", "0.45", "0.45", 0x002D},
                                           TypeCase{"0x180", "LZ_VERD_1_2_HEIZBETRIEB", "1.5", "1.500", 0x05DC},
                                           TypeCase{"0x180", "VERDAMPFERTEMP", "-10", "-10", 0x00F6},
                                           TypeCase{"0x303", "WW_ECO", "on", "on", 0x0001},
                                           TypeCase{"0x303", "SOMMERBETRIEB", "ON", "on", 0x0100},
                                           TypeCase{"0x180", "SOLAR_GESAMTERTRAG_KWH", "32767", "32767", 0x7FFF},
                                           TypeCase{"0x180", "SOLAR_GESAMTERTRAG_MWH", "-1", "-1", 0xFFFF},
                                           TypeCase{"0x180", "MAX_HYSTERESE", "4660", "4660", 0x3412},
                                           TypeCase{"0x303", "PROGRAMMSCHALTER", "absenkbetrieb", "Absenkbetrieb",
                                                    0x0400},
                                           TypeCase{"0x180", "UHRZEIT", "7:05", "07:05", 0x0507},
                                           TypeCase{"0x301", "DATUM", "24.12.", "24.12.", 0x180C},
                                           TypeCase{"0x180", "HEIZPROG_1_FR", "06:00-22:30", "06:00-22:30", 0x185A},
                                           TypeCase{"0x180", "FEHLERFELD_82", "128", "128", 0x007F},
                                           TypeCase{"0x180", "GERAETE_ID", "18-52", "18-52", 0x1234}));

}  // namespace
