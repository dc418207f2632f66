// The built-in scan table: its shape, its special rows, the index over it and
// the identification value it gives.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ScanFixture.h"
#include "scan/SimulatedDevice.h"

namespace {

struct Group {
    uint16_t canId;
    int rows;
    uint16_t firstIndex, lastIndex;
};

const Group ExpectedGroups[] = {
    {0x000, 2, 0x000B, 0x0A26},    {0x180, 325, 0x0001, 0xFDC0},  {0x301, 297, 0x0001, 0xFDC0},
    {0x302, 297, 0x0001, 0xFDC0},  {0x303, 3764, 0x0000, 0xFE07}, {0x480, 336, 0x0001, 0xFDC0},
    {0x500, 3758, 0x0000, 0xFE07}, {0x601, 301, 0x0001, 0xFDC0},  {0x602, 301, 0x0001, 0xFDC0},
    {0x603, 3763, 0x0000, 0xFE07},
};

// The built-in row of (id, index), or null.
const scan_data* BuiltInRow(uint16_t id, uint16_t index)
{
    for (const scan_data& row : scan_data_table) {
        if (row.canId == id && row.index == index)
            return &row;
    }
    return nullptr;
}

}  // namespace

using BuiltInScanTable = ScanFixture;

TEST_F(BuiltInScanTable, ACopyHoldsEveryRowInOrder)
{
    EXPECT_EQ(ScanDataTableRows, 13144);
    ASSERT_EQ(table->RowCount(), ScanDataTableRows);
    for (int32_t j = 0; j < ScanDataTableRows; ++j) {
        const ScanRow& row = table->Row(j);
        const scan_data& expected = scan_data_table[j];
        ASSERT_TRUE(row.canId == expected.canId && row.index == expected.index && row.value == expected.value)
            << "row " << j;
    }
}

TEST_F(BuiltInScanTable, GroupsByCanIdInOrderWithAscendingIndices)
{
    std::vector<Group> groups;
    for (int32_t j = 0; j < ScanDataTableRows; ++j) {
        const scan_data& row = scan_data_table[j];
        if (groups.empty() || groups.back().canId != row.canId) {
            groups.push_back({row.canId, 0, row.index, row.index});
        } else {
            ASSERT_LT(groups.back().lastIndex, row.index) << "row " << j;
        }
        ++groups.back().rows;
        groups.back().lastIndex = row.index;
    }
    ASSERT_EQ(groups.size(), std::size(ExpectedGroups));
    int32_t first = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        const Group& expected = ExpectedGroups[g];
        SCOPED_TRACE(testing::Message() << "group 0x" << std::hex << expected.canId);
        EXPECT_EQ(groups[g].canId, expected.canId);
        EXPECT_EQ(groups[g].rows, expected.rows);
        EXPECT_EQ(groups[g].firstIndex, expected.firstIndex);
        EXPECT_EQ(groups[g].lastIndex, expected.lastIndex);
        // The index covers exactly the group.
        const scan_bucket& bucket = table->Bucket(ScanBucket(expected.canId));
        EXPECT_EQ(bucket.first, first);
        EXPECT_EQ(bucket.count, expected.rows);
        first += expected.rows;
    }
}

TEST_F(BuiltInScanTable, HoldsTheKnownRows)
{
    const scan_data quoted[] = {{0x180, 0x0001, 0x0045}, {0x180, 0x0002, 0x00F1}, {0x180, 0x0003, 0x01F8}};
    const int32_t first180 = table->Bucket(ScanBucket(0x180)).first;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scan_data_table[first180 + i].canId, quoted[i].canId);
        EXPECT_EQ(scan_data_table[first180 + i].index, quoted[i].index);
        EXPECT_EQ(scan_data_table[first180 + i].value, quoted[i].value);
    }

    std::set<uint16_t> markerIds;
    for (const scan_data& row : scan_data_table) {
        EXPECT_NE(row.value, value_not_available) << std::hex << row.canId << " " << row.index;
        if (row.index == 0x00FA)
            markerIds.insert(row.canId);
    }
    EXPECT_EQ(markerIds, (std::set<uint16_t>{0x303, 0x500, 0x603}));

    for (uint16_t id : {0x480, 0x500}) {
        SCOPED_TRACE(id);
        const scan_data* number = BuiltInRow(id, 0x0199);
        const scan_data* version = BuiltInRow(id, 0x019A);
        ASSERT_NE(number, nullptr);
        ASSERT_NE(version, nullptr);
        EXPECT_NE(number->value, 0);
    }
    // Probed before 0x480, these must not identify.
    for (uint16_t id : {0x601, 0x301})
        EXPECT_EQ(BuiltInRow(id, 0x0199), nullptr);
}

TEST_F(BuiltInScanTable, IdentificationComesFromTheManager)
{
    const uint16_t number = BuiltInRow(0x480, 0x0199)->value;
    const uint16_t version = BuiltInRow(0x480, 0x019A)->value;
    const uint16_t expected = static_cast<uint16_t>(((number & 0xFF) << 8) | (version & 0xFF));
    EXPECT_NE(expected, 0);
    EXPECT_EQ(table->Identification(), expected);
    EXPECT_EQ(ProbeSimulatedIdentification(*table), expected);
    EXPECT_EQ(ServedIdentification(*table), expected);
}

TEST_F(BuiltInScanTable, AnswersFromItsRows)
{
    ComfortTelegram answer{};
    ASSERT_TRUE(SimulateRequest(*table, Telegram("0d 00 03 01 00 fa 00 01 00 00 01 0c"), answer));
    EXPECT_EQ(Hex(answer), "03000d0200fa000100450152");
    // Element 0x00FA can only be asked for in the extended form of a telegram.
    ASSERT_TRUE(SimulateRequest(*table, Telegram("0d 00 0a 01 00 fa 00 fa 00 00 02 0c"), answer));
    EXPECT_EQ(Hex(answer), "0a000d0200fa00fa0001020e");
    uint16_t value = 0;
    ASSERT_TRUE(SimulatedRead(*table, 0x603, 0xFE07, value));  // the last row of the table
    EXPECT_EQ(value, scan_data_table[ScanDataTableRows - 1].value);
}

TEST_F(BuiltInScanTable, WritesChangeOnlyTheCopyTheyAreServedFrom)
{
    ComfortTelegram answer{};
    ASSERT_TRUE(SimulateRequest(*table, Telegram("0d 00 03 00 00 fa 00 01 00 50 01 5b"), answer));
    EXPECT_EQ(Hex(answer), "555555555555555555550352");
    uint16_t value = 0;
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 0x0001, value));
    EXPECT_EQ(value, 0x0050);
    EXPECT_EQ(BuiltInRow(0x180, 0x0001)->value, 0x0045);  // the constant data stays

    std::shared_ptr<ScanTable> fresh = ScanTable::BuiltIn();
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(SimulatedRead(*fresh, 0x180, 0x0001, value));
    EXPECT_EQ(value, 0x0045);
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 0x0001, value));
    EXPECT_EQ(value, 0x0050);
}

TEST_F(BuiltInScanTable, EveryCopyHasItsIndex)
{
    std::shared_ptr<ScanTable> other = ScanTable::BuiltIn();
    ASSERT_NE(other, nullptr);
    for (const ScanTable* t : {table.get(), other.get()}) {
        EXPECT_EQ(t->Bucket(0x30).first, 2);
        EXPECT_EQ(t->Bucket(0x30).count, 325);
        EXPECT_EQ(t->Bucket(ScanBucket(0x380)).first, -1);  // no controller 0x380
    }
}
