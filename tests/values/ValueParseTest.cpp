#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "can/CanFrame.h"
#include "dictionary/ElsterEntry.h"
#include "dictionary/ValueFormat.h"
#include "values/ValueParse.h"

namespace {

std::string Format(uint8_t type, uint16_t value)
{
    char text[64];
    FormatValue(text, type, value);
    return text;
}

struct Accepted {
    uint8_t type;
    const char* text;
    uint16_t value;
};

void PrintTo(const Accepted& c, std::ostream* out)
{
    *out << "type " << int(c.type) << " \"" << c.text << "\"";
}

class AcceptedText : public ::testing::TestWithParam<Accepted> {};

// Each accepted text gives its value, and the value is shown as a text that
// gives the same value again.
TEST_P(AcceptedText, GivesItsValueAndFormatsBack)
{
    const Accepted& c = GetParam();
    const ParsedValue parsed = ParseValue(c.type, c.text);
    ASSERT_TRUE(parsed.Ok()) << ParseErrorMessage(c.type, c.text, parsed.status);
    EXPECT_EQ(parsed.value, c.value);
    const ParsedValue again = ParseValue(c.type, Format(c.type, parsed.value));
    ASSERT_TRUE(again.Ok());
    EXPECT_EQ(again.value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, AcceptedText,
    ::testing::Values(
        Accepted{et_default, "123", 123}, Accepted{et_default, "-1", 0xFFFF}, Accepted{et_default, "-32767", 0x8001},
        Accepted{et_double_val, "32767", 0x7FFF}, Accepted{et_triple_val, "0", 0}, Accepted{200, "-5", 0xFFFB},
        Accepted{et_dec_val, "21.5", 215}, Accepted{et_dec_val, "50", 500}, Accepted{et_dec_val, "-0.5", 0xFFFB},
        Accepted{et_dec_val, "-3276.7", 0x8001}, Accepted{et_dec_val, " 5.0 ", 50}, Accepted{et_cent_val, "1.25", 125},
        Accepted{et_cent_val, "1.2", 120}, Accepted{et_mil_val, "-32.767", 0x8001}, Accepted{et_mil_val, "0.001", 1},
        Accepted{et_byte, "-10", 0x00F6}, Accepted{et_byte, "127", 0x007F}, Accepted{et_on_off, "on", 1},
        Accepted{et_on_off, "OFF", 0}, Accepted{et_on_off_high, "on", 0x0100}, Accepted{et_on_off_high, "off", 0},
        Accepted{et_little_endian, "4660", 0x3412}, Accepted{et_little_endian, "65535", 0xFFFF},
        Accepted{et_mode, "Tagbetrieb", 0x0300}, Accepted{et_mode, "notbetrieb", 0x0000},
        Accepted{et_mode, "Warmwasser", 0x0500}, Accepted{et_zeit, "10:30", 0x1E0A}, Accepted{et_zeit, "7:05", 0x0507},
        Accepted{et_zeit, "23:59", 0x3B17}, Accepted{et_datum, "15.03.", 0x0F03}, Accepted{et_datum, "29.02", 0x1D02},
        Accepted{et_datum, "31.12.", 0x1F0C}, Accepted{et_time_domain, "07:00-18:00", 0x1C48},
        Accepted{et_time_domain, "00:00-24:00", 0x0060}, Accepted{et_time_domain, "22:45-06:15", 0x5B19},
        Accepted{et_dev_nr, "1", 0}, Accepted{et_dev_nr, "128", 0x7F}, Accepted{et_version, "18-52", 0x1234},
        Accepted{et_version, "2-05", 0x0205}, Accepted{et_version, "255-255", 0xFFFF}));

struct Refused {
    uint8_t type;
    const char* text;
    ParseStatus status;
};

void PrintTo(const Refused& c, std::ostream* out)
{
    *out << "type " << int(c.type) << " \"" << c.text << "\"";
}

class RefusedText : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedText, IsRefusedWithTheAcceptedForm)
{
    const Refused& c = GetParam();
    const ParsedValue parsed = ParseValue(c.type, c.text);
    EXPECT_EQ(parsed.status, c.status);
    const std::string message = ParseErrorMessage(c.type, c.text, parsed.status);
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    EXPECT_NE(message.find(AcceptedForm(c.type)), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, RefusedText,
    ::testing::Values(
        // texts that only describe a state, whatever the type
        Refused{et_dec_val, "not available", ParseStatus::stateOnly}, Refused{et_on_off, "?", ParseStatus::stateOnly},
        Refused{et_dev_nr, "--", ParseStatus::stateOnly},
        Refused{et_time_domain, "not used time domain", ParseStatus::stateOnly},
        Refused{et_default, "Schuetz klebt", ParseStatus::stateOnly},
        Refused{et_default, "ERR 65535", ParseStatus::stateOnly}, Refused{et_mode, "nd", ParseStatus::stateOnly},
        // error numbers take no text at all
        Refused{et_err_nr, "2", ParseStatus::readOnly},
        // not the type's form
        Refused{et_default, "", ParseStatus::malformed}, Refused{et_default, "1.5", ParseStatus::malformed},
        Refused{et_default, "0x10", ParseStatus::malformed}, Refused{et_default, "1234567", ParseStatus::malformed},
        Refused{et_dec_val, "21.55", ParseStatus::malformed}, Refused{et_dec_val, "21,5", ParseStatus::malformed},
        Refused{et_dec_val, ".5", ParseStatus::malformed}, Refused{et_dec_val, "5.", ParseStatus::malformed},
        Refused{et_dec_val, "--5", ParseStatus::malformed}, Refused{et_on_off, "1", ParseStatus::malformed},
        Refused{et_on_off, "onn", ParseStatus::malformed}, Refused{et_mode, "Automat", ParseStatus::malformed},
        Refused{et_zeit, "1030", ParseStatus::malformed}, Refused{et_zeit, "10:3", ParseStatus::malformed},
        Refused{et_zeit, "007:00", ParseStatus::malformed}, Refused{et_zeit, "12:055", ParseStatus::malformed},
        Refused{et_datum, "010.10.", ParseStatus::malformed}, Refused{et_zeit, "100:00", ParseStatus::outOfRange},
        Refused{et_datum, "15/03", ParseStatus::malformed}, Refused{et_datum, "15.03..", ParseStatus::malformed},
        Refused{et_time_domain, "07:00", ParseStatus::malformed},
        Refused{et_time_domain, "07:00 - 18:00", ParseStatus::malformed},
        Refused{et_version, "18.52", ParseStatus::malformed},
        // the type's form, but no value of the type
        Refused{et_default, "-32768", ParseStatus::outOfRange}, Refused{et_default, "32768", ParseStatus::outOfRange},
        Refused{et_dec_val, "3276.8", ParseStatus::outOfRange}, Refused{et_dec_val, "-3276.8", ParseStatus::outOfRange},
        Refused{et_byte, "128", ParseStatus::outOfRange}, Refused{et_byte, "-129", ParseStatus::outOfRange},
        Refused{et_little_endian, "128", ParseStatus::outOfRange},
        Refused{et_little_endian, "65536", ParseStatus::outOfRange}, Refused{et_zeit, "24:00", ParseStatus::outOfRange},
        Refused{et_zeit, "12:60", ParseStatus::outOfRange}, Refused{et_datum, "30.02.", ParseStatus::outOfRange},
        Refused{et_datum, "31.04.", ParseStatus::outOfRange}, Refused{et_datum, "00.01.", ParseStatus::outOfRange},
        Refused{et_datum, "01.13.", ParseStatus::outOfRange},
        Refused{et_time_domain, "07:10-18:00", ParseStatus::outOfRange},
        Refused{et_time_domain, "24:15-01:00", ParseStatus::outOfRange},
        Refused{et_dev_nr, "0", ParseStatus::outOfRange}, Refused{et_dev_nr, "129", ParseStatus::outOfRange},
        Refused{et_version, "128-00", ParseStatus::outOfRange}, Refused{et_version, "1-256", ParseStatus::outOfRange}));

// Every value of every type: its text is either refused (a state, or a text
// outside what a user may write) or gives a value with the same text. For the
// types whose text tells every value apart it gives the value itself.
TEST(ValueParseRoundTrip, EveryFormattedValueParsesBackToTheSameText)
{
    for (int type = 0; type <= 17; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        int accepted = 0;
        for (int value = 0; value <= 0xFFFF; ++value) {
            const std::string text = Format(static_cast<uint8_t>(type), static_cast<uint16_t>(value));
            const ParsedValue parsed = ParseValue(static_cast<uint8_t>(type), text);
            if (!parsed.Ok()) {
                ASSERT_NE(parsed.status, ParseStatus::malformed) << text;
                continue;
            }
            ++accepted;
            ASSERT_NE(parsed.value, value_not_available) << text;
            ASSERT_EQ(Format(static_cast<uint8_t>(type), parsed.value), text) << value;
            const bool injective = type != et_byte && type != et_mode && type != et_on_off && type != et_on_off_high;
            if (injective) {
                ASSERT_EQ(parsed.value, value) << text;
            }
        }
        if (type != et_err_nr)
            EXPECT_GT(accepted, 0);
        else
            EXPECT_EQ(accepted, 0);
    }
}

TEST(ValueParseRoundTrip, StateTextsAreRefusedForEveryType)
{
    std::vector<std::string> states = {"not available", "?", "--", "not used time domain", "ERR 1", "ROM"};
    for (int type = 0; type <= 16; ++type) {
        for (const std::string& text : states) {
            SCOPED_TRACE(std::to_string(type) + " " + text);
            EXPECT_TRUE(IsStateOnlyText(text));
            EXPECT_EQ(ParseValue(static_cast<uint8_t>(type), text).status, ParseStatus::stateOnly);
        }
    }
}

}  // namespace
