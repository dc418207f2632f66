// The simulated device: reads, writes, requests it does not answer, reads as
// the PC and the identification probe, on small tables loaded from files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScanFixture.h"
#include "scan/SimulatedDevice.h"
#include "support/TelegramText.h"

namespace {

const char* const SmallTable =
    "CAN id, index, value\r\n"
    "{ 0x180, 0x0001, 0x0045},\r\n"
    "{ 0x180, 0x000C, 0x1234},\r\n"
    "{ 0x180, 0x0010, 0x8000},\r\n"
    "{ 0x000, 0x015B, 0x0001},\r\n"
    "{ 0x680, 0x000B, 0x0102},\r\n";

// The value of the first row of (id, index) in the table, or -1.
int RowValue(const ScanTable& table, uint16_t id, uint16_t index)
{
    for (int32_t j = 0; j < table.RowCount(); ++j) {
        const ScanRow& row = table.Row(j);
        if (row.canId == id && row.index == index)
            return row.value.load();
    }
    return -1;
}

}  // namespace

class SimulatedDevice : public ScanFixture {
protected:
    void SetUp() override
    {
        ScanFixture::SetUp();
        LoadTable(SmallTable);
    }
};

TEST_F(SimulatedDevice, AnswersReadsByteForByte)
{
    const struct {
        const char* what;
        const char* request;
        const char* answer;
    } cases[] = {
        {"extended read of a row", "0d 00 03 01 00 fa 00 01 00 00 01 0c", "03000d0200fa000100450152"},
        {"extended read without a row", "0d 00 03 01 00 fa 00 02 00 00 01 0d", "03000d0200fa00028000018e"},
        {"short read of a row", "0d 00 03 01 00 0c 00 00 00 00 00 1d", "03000d02000c123400000064"},
        {"short read keeps bytes 8-9", "0d 00 03 01 00 0c 00 00 ab cd 01 95", "03000d02000c1234abcd01dc"},
        {"read of a row holding 0x8000", "0d 00 03 01 00 fa 00 10 00 00 01 1b", "03000d0200fa00108000019c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Answer(c.request), c.answer);
    }
}

TEST_F(SimulatedDevice, ExtendedWriteStoresTheValue)
{
    EXPECT_EQ(Answer("0d 00 03 00 00 fa 00 01 00 50 01 5b"), PositiveReplyHex());
    EXPECT_EQ(RowValue(*table, 0x180, 0x0001), 0x0050);
    EXPECT_EQ(Answer("0d 00 03 01 00 fa 00 01 00 00 01 0c"), "03000d0200fa00010050015d");
    uint16_t value = 0;
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 0x0001, value));
    EXPECT_EQ(value, 0x0050);
}

TEST_F(SimulatedDevice, ShortWriteStoresTheValueFromBytes6And7)
{
    EXPECT_EQ(Answer("0d 00 03 00 00 0c 00 07 00 00 00 23"), PositiveReplyHex());
    EXPECT_EQ(RowValue(*table, 0x180, 0x000C), 0x0007);
}

TEST_F(SimulatedDevice, WriteWithoutAUsableRowIsRefusedAndChangesNothing)
{
    const std::vector<Row> before = CurrentRows();
    EXPECT_EQ(Answer("0d 00 03 00 00 fa 00 02 00 50 01 5c"), NegativeReplyHex());  // no row
    EXPECT_EQ(Answer("0d 00 03 00 00 fa 00 10 00 50 01 6a"), NegativeReplyHex());  // row holds 0x8000
    EXPECT_EQ(Answer("0d 00 03 00 00 02 00 50 00 00 00 62"), NegativeReplyHex());  // short form, no row
    EXPECT_EQ(CurrentRows(), before);
}

TEST_F(SimulatedDevice, GivesNoAnswerToRequestsItDoesNotServe)
{
    const struct {
        const char* what;
        const char* request;
    } cases[] = {
        {"receiver 0x700 has no rows", "0d 00 0e 01 00 fa 00 01 00 00 01 17"},
        {"wrong checksum", "0d 00 03 01 00 fa 00 01 00 00 01 0d"},
        {"byte 0 is 0x0e", "0e 00 03 01 00 fa 00 01 00 00 01 0d"},
        {"identification query", "0d 00 0d 01 00 0b 00 00 00 00 00 26"},
        {"identification write to receiver 0", "0d 00 00 00 00 fa 01 5b 00 00 01 63"},
        {"an answer is not a request", "0d 00 03 02 00 fa 00 01 00 00 01 0d"},
        {"extended write to receiver 0", "0d 00 00 00 00 fa 00 01 00 05 01 0d"},
        {"short read to receiver 0", "0d 00 00 01 00 0c 00 00 00 00 00 1a"},
    };
    const std::vector<Row> before = CurrentRows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Answer(c.request), "none");
    }
    EXPECT_EQ(CurrentRows(), before);
}

TEST_F(SimulatedDevice, IdsSharingABucketAreNotToldApart)
{
    LoadTable("heading\n{ 0x1F0, 0x0005, 0x0033}\n");
    uint16_t value = 0;
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 0x0005, value));
    EXPECT_EQ(value, 0x0033);
}

TEST_F(SimulatedDevice, SimulatedReadReadsAsThePc)
{
    uint16_t value = 0;
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 0x000C, value));
    EXPECT_EQ(value, 0x1234);
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 0x0002, value));
    EXPECT_EQ(value, value_not_available);

    // Without an answer the request's own value 0 comes back with false.
    value = 0x1111;
    EXPECT_FALSE(SimulatedRead(*table, 0x700, 0x0001, value));
    EXPECT_EQ(value, 0);
    value = 0x1111;
    EXPECT_FALSE(SimulatedRead(*table, 0x180, 0x00FA, value));  // the marker cannot be requested
    EXPECT_EQ(value, 0);
    value = 0x1111;
    EXPECT_FALSE(SimulatedRead(*table, 0x900, 0x0001, value));  // receiver beyond 11 bits
    EXPECT_EQ(value, 0);
}

TEST_F(SimulatedDevice, ProbeTakesTheFirstSoftwareNumberWithItsVersion)
{
    const struct {
        const char* what;
        const char* rows;
        uint16_t expected;  // 0: no identification found
    } cases[] = {
        {"number and version in the low bytes", "{0x480, 0x0199, 0x0012}\n{0x480, 0x019A, 0x0003}\n", 0x1203},
        {"both in the high bytes", "{0x480, 0x0199, 0x1200}\n{0x480, 0x019A, 0x0300}\n", 0x1203},
        {"only the number in the high byte", "{0x480, 0x0199, 0x1200}\n{0x480, 0x019A, 0x0003}\n", 0x0003},
        {"the earlier probe row wins",
         "{0x601, 0x0199, 0x0021}\n{0x601, 0x019A, 0x0001}\n{0x480, 0x0199, 0x0012}\n{0x480, 0x019A, 0x0003}\n",
         0x2101},
        {"number 0 is skipped",
         "{0x601, 0x0199, 0x0000}\n{0x601, 0x019A, 0x0001}\n{0x480, 0x0199, 0x0012}\n{0x480, 0x019A, 0x0003}\n",
         0x1203},
        {"number without version is skipped",
         "{0x601, 0x0199, 0x0021}\n{0x480, 0x0199, 0x0012}\n{0x480, 0x019A, 0x0003}\n", 0x1203},
        {"version 0x8000 is skipped",
         "{0x301, 0x0199, 0x0021}\n{0x301, 0x019A, 0x8000}\n{0x500, 0x0199, 0x0012}\n{0x500, 0x019A, 0x0003}\n",
         0x1203},
        {"the last probe row, at 0x000", "{0x000, 0x0199, 0x0005}\n{0x000, 0x019A, 0x0002}\n", 0x0502},
        {"device ids and configuration never identify",
         "{0x000, 0x015B, 0x1234}\n{0x480, 0x000B, 0x0C01}\n{0x601, 0x000B, 0x0C02}\n", 0},
        {"identification 0x8000 is refused", "{0x480, 0x0199, 0x0080}\n{0x480, 0x019A, 0x0000}\n", 0},
        {"version 0 with the number in the high byte", "{0x480, 0x0199, 0x0100}\n{0x480, 0x019A, 0x0000}\n", 0x0100},
        {"software number of an id that is not probed", "{0x303, 0x0199, 0x0012}\n{0x303, 0x019A, 0x0003}\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadTable(std::string("heading\n") + c.rows);  // the load probes
        EXPECT_EQ(table->Identification(), c.expected);
        EXPECT_EQ(ProbeSimulatedIdentification(*table), c.expected);
    }
}
