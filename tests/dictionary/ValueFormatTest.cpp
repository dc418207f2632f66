// Text forms of values (FormatValue) and of the element in a frame (FormatElement).
#include "dictionary/ValueFormat.h"

#include "can/CanFrame.h"
#include "dictionary/ElsterEntry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Format(int type, uint16_t value)
{
    char out[64];
    std::memset(out, '#', sizeof out);
    FormatValue(out, static_cast<uint8_t>(type), value);
    return out;
}

struct ValueCase {
    int type;
    uint16_t value;
    const char* text;
};

std::ostream& operator<<(std::ostream& os, const ValueCase& c)
{
    return os << "type " << c.type << " value 0x" << std::hex << c.value;
}

class FormatValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FormatValueTest, WritesText)
{
    const ValueCase& c = GetParam();
    EXPECT_EQ(Format(c.type, c.value), c.text);
}

const ValueCase valueCases[] = {
    // signed value; the repeat codes and unknown codes show the same way
    {et_default, 0, "0"},
    {et_default, 0x7FFF, "32767"},
    {et_default, 0xFFFF, "-1"},
    {et_default, 0x8001, "-32767"},
    {et_double_val, 0xFFF6, "-10"},
    {et_triple_val, 1234, "1234"},
    {17, 0xFFFF, "-1"},
    {255, 42, "42"},
    // decimals: exactly as many as the scale has
    {et_dec_val, 251, "25.1"},
    {et_dec_val, 0xFFF6, "-1.0"},
    {et_dec_val, 0x7FFF, "3276.7"},
    {et_dec_val, 0x8001, "-3276.7"},
    {et_dec_val, 0, "0.0"},
    {et_dec_val, 0xFFFB, "-0.5"},
    {et_cent_val, 150, "1.50"},
    {et_cent_val, 0xFFFF, "-0.01"},
    {et_cent_val, 7, "0.07"},
    {et_mil_val, 0x8001, "-32.767"},
    {et_mil_val, 1, "0.001"},
    {et_mil_val, 12345, "12.345"},
    // low byte as signed 8-bit, high byte ignored
    {et_byte, 0x00F6, "-10"},
    {et_byte, 0x12F6, "-10"},
    {et_byte, 0x007F, "127"},
    {et_byte, 0xFF80, "-128"},
    // switches
    {et_on_off, 1, "on"},
    {et_on_off, 0, "off"},
    {et_on_off, 2, "?"},
    {et_on_off, 0x0100, "?"},
    {et_on_off_high, 0x0100, "on"},
    {et_on_off_high, 0, "off"},
    {et_on_off_high, 1, "?"},
    // bytes exchanged, unsigned
    {et_little_endian, 0x3412, "4660"},
    {et_little_endian, 0xFFFF, "65535"},
    {et_little_endian, 0x0080, "32768"},
    // operating mode in the high byte
    {et_mode, 0x0000, "Notbetrieb"},
    {et_mode, 0x0100, "Bereitschaft"},
    {et_mode, 0x0200, "Automatik"},
    {et_mode, 0x0300, "Tagbetrieb"},
    {et_mode, 0x0400, "Absenkbetrieb"},
    {et_mode, 0x0500, "Warmwasser"},
    {et_mode, 0x0301, "?"},
    {et_mode, 0x0600, "?"},
    {et_mode, 0xFF00, "?"},
    // time of day (low byte first) and date (high byte first)
    {et_zeit, 0x1E0A, "10:30"},
    {et_zeit, 0x0000, "00:00"},
    {et_datum, 0x0F03, "15.03."},
    {et_datum, 0x0101, "01.01."},
    // window of quarter hours, high byte to low byte
    {et_time_domain, 0x1C48, "07:00-18:00"},
    {et_time_domain, 0x0000, "00:00-00:00"},
    {et_time_domain, 0x2D5F, "11:15-23:45"},
    {et_time_domain, 0x0080, "not used time domain"},
    {et_time_domain, 0x8001, "not used time domain"},
    {et_time_domain, 0xFFFF, "not used time domain"},
    // device number, 1-based
    {et_dev_nr, 0, "1"},
    {et_dev_nr, 0x7F, "128"},
    {et_dev_nr, 0x80, "--"},
    {et_dev_nr, 0xFFFF, "--"},
    // error numbers: first matching row, all 16 bits compared
    {et_err_nr, 2, "Schuetz klebt"},
    {et_err_nr, 3, "ERR HD-SENSOR"},
    {et_err_nr, 31, "ERR HD-SENSOR"},
    {et_err_nr, 5, "Verdampferfuehler"},
    {et_err_nr, 33, "KEINE LEISTUNG"},
    {et_err_nr, 1, "ERR 1"},
    {et_err_nr, 15, "ERR 15"},
    {et_err_nr, 0x0102, "ERR 258"},
    {et_err_nr, 0xFFFF, "ERR 65535"},
    // version, high byte first
    {et_version, 0x1234, "18-52"},
    {et_version, 0x0105, "1-05"},
    {et_version, 0xFFFF, "255-255"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormatValueTest, ::testing::ValuesIn(valueCases));

TEST(FormatValue, NotAvailableForEveryType)
{
    for (int type = 0; type <= 255; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Format(type, 0x8000), "not available");
    }
}

TEST(FormatValue, EveryTextFitsTheSmallestBuffer)
{
    size_t longest = 0;
    for (int type = 0; type <= et_version; ++type) {
        for (int value = 0; value <= 0xFFFF; ++value) {
            longest = std::max(longest, Format(type, static_cast<uint16_t>(value)).size());
        }
    }
    EXPECT_EQ(longest, static_cast<size_t>(ValueTextSize - 1));
}

// A 7-byte Elster frame from 0x180 to 0x680; extended form unless the index
// fits the short form's single byte.
CanFrame ElementFrame(uint16_t index, uint16_t value, bool extended = true)
{
    CanFrame frame{};
    frame.canId = 0x180;
    frame.length = 7;
    frame.data[0] = 0x62;  // receiver 0x680, answer
    frame.data[1] = 0x00;
    if (extended) {
        frame.data[2] = 0xFA;
        frame.data[3] = static_cast<uint8_t>(index >> 8);
        frame.data[4] = static_cast<uint8_t>(index & 0xFF);
        frame.data[5] = static_cast<uint8_t>(value >> 8);
        frame.data[6] = static_cast<uint8_t>(value & 0xFF);
    } else {
        frame.data[2] = static_cast<uint8_t>(index);
        frame.data[3] = static_cast<uint8_t>(value >> 8);
        frame.data[4] = static_cast<uint8_t>(value & 0xFF);
    }
    return frame;
}

TEST(FormatElement, NameAndValueText)
{
    const struct {
        CanFrame frame;
        const char* text;
    } cases[] = {
        {ElementFrame(0x000c, 251), "AUSSENTEMP = 25.1"},
        {ElementFrame(0x000c, 0xFFF6, false), "AUSSENTEMP = -1.0"},
        {ElementFrame(0x000b, 0x1234), "GERAETE_ID = 18-52"},
        {ElementFrame(0x0009, 0x1E0A, false), "UHRZEIT = 10:30"},
        {ElementFrame(0x073b, 7), "TEST_OBJEKT_249 = 7"},
        {ElementFrame(0x1389, 0xFFFF), "FEHLERNUMMER = -1"},
        {ElementFrame(0x0b06, 31), "FEHLERFELD_6 = ERR HD-SENSOR"},
        {ElementFrame(0x000c, 0x8000), "AUSSENTEMP = not available"},
        {ElementFrame(0xfe07, 0), "INFOBLOCK_6 = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char out[ElementTextSize];
        EXPECT_TRUE(FormatElement(c.frame, out));
        EXPECT_STREQ(out, c.text);
    }
}

TEST(FormatElement, LongestNameFitsTheBuffer)
{
    // 44-character name with a 6-character value text
    char out[ElementTextSize];
    ASSERT_TRUE(FormatElement(ElementFrame(0x0348, 0x8001), out));
    EXPECT_STREQ(out, "BRENNERSPERRZEIT_BEI_RUECKLAUFANHEBUNG_SOLAR = -32767");
    // longest time-domain name with the longest value text
    ASSERT_TRUE(FormatElement(ElementFrame(0x1972, 0x0080), out));
    EXPECT_STREQ(out, "W_WASSERPROG_3_SO_SCHALT_3 = not used time domain");
}

TEST(FormatElement, FailuresLeaveQuestionMark)
{
    CanFrame shortForm5 = ElementFrame(0x0c, 251, false);
    shortForm5.length = 5;  // carries index and value, but is not a 7-byte frame
    CanFrame eightBytes = ElementFrame(0x000c, 251);
    eightBytes.length = 8;
    CanFrame noValue = ElementFrame(0x000c, 251);
    noValue.length = 4;
    const struct {
        const char* what;
        CanFrame frame;
    } cases[] = {
        {"length 5", shortForm5},
        {"length 8", eightBytes},
        {"length 4", noValue},
        {"extended index without row", ElementFrame(0xffff, 1)},
        {"short index without row", ElementFrame(0x1d, 1, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[ElementTextSize];
        std::memset(out, '#', sizeof out);
        EXPECT_FALSE(FormatElement(c.frame, out));
        EXPECT_STREQ(out, "?");
    }
}

}  // namespace
