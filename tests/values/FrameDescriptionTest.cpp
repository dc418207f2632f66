// What a frame says as the monitor shows it, which frames a filter keeps,
// and the inventory of what the controllers sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>

#include "values/ElementInventory.h"
#include "values/FrameDescription.h"
#include "support/VirtualControllers.h"

namespace {

CanFrame Frame(uint32_t canId, std::initializer_list<uint8_t> data)
{
    return VirtualControllers::MakeFrame(canId, data);
}

struct TelegramCase {
    CanFrame frame;
    const char* line;
    uint16_t sender, receiver;
    uint8_t type;
    bool extendedForm;
    uint16_t index, value;
};

TEST(FrameDescription, TelegramsShowSenderReceiverTypeElementAndValue)
{
    const TelegramCase cases[] = {
        // 0x301 is receiver bits 10-7 = 6 (high nibble of byte 0) and 0x01.
        {Frame(0x180, {0x60, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x33}), "0x180 -> 0x301  write  AUSSENTEMP (0x000c)  5.1",
         0x180, 0x301, 0, true, 0x000C, 0x0033},
        {Frame(0x301, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00}), "0x301 -> 0x180  read  AUSSENTEMP (0x000c)", 0x301,
         0x180, 1, true, 0x000C, 0},
        {Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), "0x180 -> 0x301  answer  AUSSENTEMP (0x000c)  5.0",
         0x180, 0x301, 2, true, 0x000C, 0x0032},
        // The short form, 7 bytes, 6 and 5: the value is in bytes 3-4.
        {Frame(0x180, {0x62, 0x01, 0x0C, 0x00, 0x32, 0x00, 0x00}), "0x180 -> 0x301  answer  AUSSENTEMP (0x000c)  5.0",
         0x180, 0x301, 2, false, 0x000C, 0x0032},
        {Frame(0x180, {0x62, 0x01, 0x0C, 0x00, 0x32, 0x00}), "0x180 -> 0x301  answer  AUSSENTEMP (0x000c)  5.0", 0x180,
         0x301, 2, false, 0x000C, 0x0032},
        {Frame(0x180, {0x62, 0x01, 0x09, 0x0C, 0x15}), "0x180 -> 0x301  answer  UHRZEIT (0x0009)  21:12", 0x180, 0x301,
         2, false, 0x0009, 0x0C15},
        // The value text of the element's type, "not available" for every type.
        {Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x07, 0x80, 0x00}),
         "0x180 -> 0x301  answer  RAUMSOLLTEMP_III (0x0007)  not available", 0x180, 0x301, 2, true, 0x0007, 0x8000},
        // An index the table does not have: the default type, signed.
        {Frame(0x601, {0x32, 0x00, 0xFA, 0x00, 0x1D, 0xFF, 0xFE}), "0x601 -> 0x180  answer  ? (0x001d)  -2", 0x601,
         0x180, 2, true, 0x001D, 0xFFFE},
        // Ids with bits 6-4 set are telegrams on the bus too.
        {Frame(0x7FF, {0xF2, 0x7F, 0xFA, 0x00, 0x0C, 0x00, 0x01}), "0x7ff -> 0x7ff  answer  AUSSENTEMP (0x000c)  0.1",
         0x7FF, 0x7FF, 2, true, 0x000C, 0x0001},
    };
    for (const TelegramCase& c : cases) {
        SCOPED_TRACE(c.line);
        const FrameDescription d = DescribeFrame(c.frame);
        ASSERT_TRUE(d.telegram);
        EXPECT_EQ(FrameSummary(d), c.line);
        EXPECT_EQ(d.sender, c.sender);
        EXPECT_EQ(d.receiver, c.receiver);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.extendedForm, c.extendedForm);
        EXPECT_EQ(d.index, c.index);
        EXPECT_EQ(d.value, c.value);
    }
}

// Every value of the type nibble: the three named, the others by number,
// all with their value but the read.
TEST(FrameDescription, EveryTelegramTypeHasItsName)
{
    for (uint8_t type = 0; type < 16; ++type) {
        SCOPED_TRACE(static_cast<int>(type));
        const FrameDescription d =
            DescribeFrame(Frame(0x180, {static_cast<uint8_t>(0x60 | type), 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}));
        ASSERT_TRUE(d.telegram);
        EXPECT_EQ(d.type, type);
        const std::string name = type == 0   ? "write"
                                 : type == 1 ? "read"
                                 : type == 2 ? "answer"
                                             : "unknown(" + std::to_string(type) + ")";
        EXPECT_EQ(TelegramTypeText(type), name);
        EXPECT_EQ(FrameSummary(d), "0x180 -> 0x301  " + name + "  AUSSENTEMP (0x000c)" + (type == 1 ? "" : "  5.0"));
    }
}

TEST(FrameDescription, FramesThatCarryNoTelegramAreShownRaw)
{
    CanFrame remote = Frame(0x123 | id_remote, {});
    remote.length = 2;
    const struct {
        CanFrame frame;
        bool errorFrame;
        const char* line;
    } cases[] = {
        {Frame(0x180, {0x62, 0x01, 0x00}), false, "raw  0x180  [3]  62 01 00"},
        {Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00}), false, "raw  0x180  [6]  62 01 fa 00 0c 00"},
        {Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32, 0x00}), false,
         "raw  0x180  [8]  62 01 fa 00 0c 00 32 00"},
        // 5 bytes are the short form only: the extended form's value is missing.
        {Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C}), false, "raw  0x180  [5]  62 01 fa 00 0c"},
        {Frame(0x180, {}), false, "raw  0x180  [0]"},
        {Frame(0x12345678 | id_extended, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), false,
         "raw  0x12345678  [7]  62 01 fa 00 0c 00 32"},
        {Frame(0x00000180 | id_extended, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), false,
         "raw  0x00000180  [7]  62 01 fa 00 0c 00 32"},
        {remote, false, "raw  0x123  [2]  remote request"},
        {Frame(0x004, {0, 0, 8, 0, 0, 0, 0, 0}), true, "raw  error frame 0x00000004  [8]  00 00 08 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const FrameDescription d = DescribeFrame(c.frame, c.errorFrame);
        EXPECT_FALSE(d.telegram);
        EXPECT_EQ(FrameSummary(d), c.line);
    }
    // A telegram asked for raw.
    const FrameDescription answer = DescribeFrame(Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}));
    EXPECT_EQ(FrameSummary(answer, true), "raw  0x180  [7]  62 01 fa 00 0c 00 32");
    EXPECT_EQ(FrameIdText(answer), "0x180");
    EXPECT_EQ(FrameDataText(answer), "62 01 fa 00 0c 00 32");
}

TEST(FrameDescription, TimeOfDayIsLocalToTheMillisecond)
{
    const char* const before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(LocalTimeOfDayText(1700000000, 123456), "22:13:20.123");
    EXPECT_EQ(LocalTimeOfDayText(1700000000, 999999), "22:13:20.999");
    EXPECT_EQ(LocalTimeOfDayText(1700006400, 0), "00:00:00.000");
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(LocalTimeOfDayText(1700000000, 4000), "23:13:20.004");
    if (before != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(FrameFilter, KeepsFramesOfTheControllersAndElementsAsked)
{
    const FrameDescription toBoiler = DescribeFrame(Frame(0x301, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00}));
    const FrameDescription time = DescribeFrame(Frame(0x180, {0x62, 0x01, 0x09, 0x0C, 0x15}));
    const FrameDescription raw180 = DescribeFrame(Frame(0x180, {0x01}));
    const FrameDescription extended = DescribeFrame(Frame(0x180 | id_extended, {0x01}));
    const struct {
        FrameFilter filter;
        bool keeps[4];  // toBoiler, time, raw180, extended
    } cases[] = {
        {{}, {true, true, true, true}},
        {{{0x180}, {}}, {true, true, true, false}},  // as receiver, as sender, as the raw id
        {{{0x301}, {}}, {true, true, false, false}},
        {{{0x601}, {}}, {false, false, false, false}},
        {{{}, {0x000C}}, {true, false, false, false}},
        {{{}, {0x000C, 0x0009}}, {true, true, false, false}},
        {{{0x601, 0x180}, {0x0009}}, {false, true, false, false}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].filter.Keeps(toBoiler), cases[i].keeps[0]);
        EXPECT_EQ(cases[i].filter.Keeps(time), cases[i].keeps[1]);
        EXPECT_EQ(cases[i].filter.Keeps(raw180), cases[i].keeps[2]);
        EXPECT_EQ(cases[i].filter.Keeps(extended), cases[i].keeps[3]);
    }
}

TEST(FrameDescription, AnswersCutBeforeTheirValueAreRawAndCountForNoElement)
{
    const struct {
        CanFrame frame;
        const char* line;
    } cases[] = {
        {Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C}), "raw  0x180  [5]  62 01 fa 00 0c"},
        {Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00}), "raw  0x180  [6]  62 01 fa 00 0c 00"},
        {Frame(0x180, {0x62, 0x01, 0xFA, 0x00}), "raw  0x180  [4]  62 01 fa 00"},
        {Frame(0x180, {0x62, 0x01, 0x0C, 0x00}), "raw  0x180  [4]  62 01 0c 00"},
        {Frame(0x180, {0x62, 0x01, 0x0C}), "raw  0x180  [3]  62 01 0c"},
    };
    ElementInventory inventory;
    FrameFilter byElement;
    byElement.indices = {0x000C};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const FrameDescription d = DescribeFrame(c.frame);
        EXPECT_FALSE(d.telegram);
        EXPECT_EQ(FrameSummary(d), c.line);
        EXPECT_TRUE(d.valueText.empty());
        EXPECT_FALSE(inventory.Add(d));
        EXPECT_FALSE(byElement.Keeps(d)) << "a filter on the element keeps only its values";
    }
    EXPECT_EQ(inventory.ElementCount(), 0u);
}

TEST(ElementInventory, CountsWritesAndAnswersPerSenderWithTheLastValue)
{
    ElementInventory inventory;
    EXPECT_TRUE(inventory.Add(DescribeFrame(Frame(0x301, {0x30, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x10}))));
    EXPECT_TRUE(inventory.Add(DescribeFrame(Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}))));
    EXPECT_TRUE(inventory.Add(DescribeFrame(Frame(0x180, {0x60, 0x01, 0x09, 0x0C, 0x15}))));
    EXPECT_TRUE(inventory.Add(DescribeFrame(Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x33}))));
    // Reads, other types and raw frames are not counted.
    EXPECT_FALSE(inventory.Add(DescribeFrame(Frame(0x301, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00}))));
    EXPECT_FALSE(inventory.Add(DescribeFrame(Frame(0x301, {0x36, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00}))));
    EXPECT_FALSE(inventory.Add(DescribeFrame(Frame(0x180, {0x62}))));

    const std::vector<InventoryEntry> entries = inventory.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(inventory.ControllerCount(), 2u);
    EXPECT_EQ(inventory.ElementCount(), 3u);
    const struct {
        uint16_t controller, index;
        uint64_t count;
        uint16_t last;
    } expected[] = {{0x180, 0x0009, 1, 0x0C15}, {0x180, 0x000C, 2, 0x0033}, {0x301, 0x000C, 1, 0x0010}};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].controller, expected[i].controller);
        EXPECT_EQ(entries[i].index, expected[i].index);
        EXPECT_EQ(entries[i].count, expected[i].count);
        EXPECT_EQ(entries[i].lastValue, expected[i].last);
    }
}

}  // namespace
