#include <gtest/gtest.h>

#include <string>

#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"
#include "values/ElementLookup.h"

namespace {

TEST(ElementLookup, FindsElementsByNameInAnyCaseAndByIndex)
{
    const int row = FindElementRow("AUSSENTEMP");
    ASSERT_GE(row, 0);
    EXPECT_EQ(ElsterTable[row].index, 0x000C);
    for (const char* text : {"aussentemp", "AussenTemp", "0x000c", "0x000C", "$c", "12"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ElsterTable[FindElementRow(text)].index, 0x000C);
    }
    for (const char* text : {"", "AUSSENTEM", "AUSSENTEMP_", "0x", "0x10000", "12a", "0xfffe"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FindElementRow(text), -1);
    }
}

TEST(ElementLookup, NameOfASecondRowWithAnIndexGivesThatRow)
{
    // REPEAT_MESSAGE_ALL_24H shares 0x1389 with the earlier FEHLERNUMMER;
    // its name finds its own row, the index the first one.
    const int row = FindElementRow("repeat_message_all_24h");
    ASSERT_GE(row, 0);
    EXPECT_STREQ(ElsterTable[row].name, "REPEAT_MESSAGE_ALL_24H");
    EXPECT_STREQ(ElsterTable[FindElementRow("0x1389")].name, "FEHLERNUMMER");
}

TEST(ElementLookup, MatchesPartsOfNamesOncePerIndex)
{
    const std::vector<int> rows = MatchElementRows("aussentemp");
    ASSERT_FALSE(rows.empty());
    for (int row : rows) {
        std::string name = ElsterTable[row].name;
        EXPECT_NE(name.find("AUSSENTEMP"), std::string::npos) << name;
        EXPECT_EQ(ElementRow(ElsterTable[row].index), row);
    }
    EXPECT_TRUE(MatchElementRows("no such element").empty());
}

TEST(ElementLookup, MatchesEnglishNamesInAnyCase)
{
    std::vector<std::string> names;
    for (int row : MatchElementRows("HEAT PRODUCED, HOT"))
        names.push_back(ElsterTable[row].name);
    EXPECT_EQ(names, (std::vector<std::string>{"WAERMEERTRAG_WW_SUM_KWH", "WAERMEERTRAG_WW_SUM_MWH"}));
}

TEST(ElementLookup, DistinctIndicesAreAscendingAndCoverTheTable)
{
    const std::vector<uint16_t> indices = DistinctElementIndices();
    ASSERT_EQ(indices.size(), 3609u);
    for (size_t i = 1; i < indices.size(); ++i)
        ASSERT_LT(indices[i - 1], indices[i]);
    for (int row = 0; row < ElsterTableSize; ++row)
        EXPECT_TRUE(std::binary_search(indices.begin(), indices.end(), ElsterTable[row].index));
}

}  // namespace
