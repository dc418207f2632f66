// The element index: built before main, first row wins, direct lookup.
#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"

#include <gtest/gtest.h>

#include <set>

namespace {

int FirstRowBySearch(uint16_t index)
{
    for (int row = 0; row < ElsterTableSize; ++row) {
        if (ElsterTable[row].index == index)
            return row;
    }
    return -1;
}

// Declared before any test calls BuildElementIndex: the index must already be
// there when main starts. gtest runs tests of one file in declaration order.
TEST(ElementIndex, BuiltBeforeMain)
{
    EXPECT_EQ(ElementRow(0x0001), 0);
    EXPECT_EQ(ElementRow(0xfe07), ElsterTableSize - 1);
    EXPECT_EQ(ElementRow(0x0000), -1);
}

TEST(ElementIndex, FirstRowOfSharedIndexWins)
{
    ASSERT_GE(ElementRow(0x073b), 0);
    EXPECT_STREQ(ElsterTable[ElementRow(0x073b)].name, "TEST_OBJEKT_249");
    ASSERT_GE(ElementRow(0x1389), 0);
    EXPECT_STREQ(ElsterTable[ElementRow(0x1389)].name, "FEHLERNUMMER");
}

TEST(ElementIndex, KnownLookups)
{
    const struct {
        uint16_t index;
        const char* name;
    } known[] = {
        {0x0009, "UHRZEIT"},
        {0x000a, "DATUM"},
        {0x000b, "GERAETE_ID"},
        {0x000c, "AUSSENTEMP"},
        {0x14c0, "HEIZPROG_1_SCHALTPKT_1"},
        {0x1eb2, "ZBV_PROG_2_MO_DO_SCHALT_3"},
        {0xfdab, "ZWEITER_WE_STATUS"},
        {0xfdba, "ZWEITER_WE_STATUS"},
    };
    for (const auto& k : known) {
        SCOPED_TRACE(k.name);
        const int row = ElementRow(k.index);
        ASSERT_GE(row, 0);
        EXPECT_EQ(ElsterTable[row].index, k.index);
        EXPECT_STREQ(ElsterTable[row].name, k.name);
    }
    EXPECT_EQ(ElementRow(0xffff), -1);
    EXPECT_EQ(ElementRow(0x001d), -1);
    EXPECT_EQ(ElementRow(0xfe08), -1);
}

TEST(ElementIndex, AgreesWithTableForEveryIndex)
{
    std::set<uint16_t> inTable;
    for (int row = 0; row < ElsterTableSize; ++row)
        inTable.insert(ElsterTable[row].index);
    int present = 0;
    for (int value = 0; value <= 0xFFFF; ++value) {
        const uint16_t index = static_cast<uint16_t>(value);
        const int row = ElementRow(index);
        if (inTable.count(index) == 0) {
            ASSERT_EQ(row, -1) << "index " << value;
            continue;
        }
        ++present;
        ASSERT_GE(row, 0) << "index " << value;
        ASSERT_LT(row, ElsterTableSize);
        ASSERT_EQ(ElsterTable[row].index, index);
        ASSERT_EQ(FirstRowBySearch(index), row) << "index " << value;
    }
    EXPECT_EQ(present, ElsterTableSize - 2);  // two indices carry two rows each
}

TEST(ElementIndex, RebuildGivesSameIndex)
{
    const int before = ElementRow(0x1389);
    BuildElementIndex();
    EXPECT_EQ(ElementRow(0x1389), before);
    EXPECT_EQ(ElementRow(0xffff), -1);
}

}  // namespace
