// The element table as data: size, type distribution, order, known rows, names.
#include "dictionary/ElsterTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

int FindRowByName(const char* name, int from = 0)
{
    for (int row = from; row < ElsterTableSize; ++row) {
        if (std::strcmp(ElsterTable[row].name, name) == 0)
            return row;
    }
    return -1;
}

TEST(ElsterTable, RowCountPerTypeCode)
{
    const std::map<int, int> expected = {
        {et_default, 3086}, {et_dec_val, 83},    {et_cent_val, 1},    {et_mil_val, 6},       {et_byte, 1},
        {et_on_off, 1},     {et_on_off_high, 2}, {et_double_val, 18}, {et_triple_val, 3},    {et_little_endian, 51},
        {et_mode, 1},       {et_zeit, 1},        {et_datum, 1},       {et_time_domain, 315}, {et_dev_nr, 20},
        {et_err_nr, 20},    {et_version, 1},
    };
    std::map<int, int> counted;
    for (int row = 0; row < ElsterTableSize; ++row)
        ++counted[ElsterTable[row].type];
    EXPECT_EQ(counted, expected);

    int total = 0;
    for (const auto& entry : counted)
        total += entry.second;
    EXPECT_EQ(total, 3611);
    EXPECT_EQ(ElsterTableSize, 3611);
}

TEST(ElsterTable, IndicesAscendExceptOneRestart)
{
    std::vector<int> drops;
    for (int row = 1; row < ElsterTableSize; ++row) {
        if (ElsterTable[row].index < ElsterTable[row - 1].index)
            drops.push_back(row);
    }
    ASSERT_EQ(drops.size(), 1u);
    const int restart = drops[0];
    EXPECT_EQ(restart, 2997);
    EXPECT_STREQ(ElsterTable[restart - 1].name, "ZBV_PROG_2_MO_DO_SCHALT_3");
    EXPECT_EQ(ElsterTable[restart - 1].index, 0x1eb2);
    EXPECT_STREQ(ElsterTable[restart].name, "HEIZPROG_1_SCHALTPKT_1");
    EXPECT_EQ(ElsterTable[restart].index, 0x14c0);
}

TEST(ElsterTable, OnlyTwoIndicesCarryTwoRows)
{
    std::map<uint16_t, std::vector<std::string>> byIndex;
    for (int row = 0; row < ElsterTableSize; ++row) {
        byIndex[ElsterTable[row].index].push_back(ElsterTable[row].name);
    }
    std::map<uint16_t, std::vector<std::string>> shared;
    for (const auto& entry : byIndex) {
        if (entry.second.size() > 1)
            shared.insert(entry);
    }
    const std::map<uint16_t, std::vector<std::string>> expected = {
        {0x073b, {"TEST_OBJEKT_249", "KALIBRIERWERT_1_1"}},
        {0x1389, {"FEHLERNUMMER", "REPEAT_MESSAGE_ALL_24H"}},
    };
    EXPECT_EQ(shared, expected);
}

TEST(ElsterTable, OneNameAtTwoIndices)
{
    const int first = FindRowByName("ZWEITER_WE_STATUS");
    ASSERT_GE(first, 0);
    const int second = FindRowByName("ZWEITER_WE_STATUS", first + 1);
    ASSERT_GE(second, 0);
    EXPECT_EQ(FindRowByName("ZWEITER_WE_STATUS", second + 1), -1);
    EXPECT_EQ(ElsterTable[first].index, 0xfdab);
    EXPECT_EQ(ElsterTable[first].type, et_little_endian);
    EXPECT_EQ(ElsterTable[second].index, 0xfdba);
    EXPECT_EQ(ElsterTable[second].type, et_default);

    std::set<std::string> names;
    for (int row = 0; row < ElsterTableSize; ++row)
        names.insert(ElsterTable[row].name);
    EXPECT_EQ(names.size(), static_cast<size_t>(ElsterTableSize - 1));
}

TEST(ElsterTable, KnownRows)
{
    struct Known {
        int row;
        uint16_t index;
        const char* name;
        uint8_t type;
    };
    const Known known[] = {
        {0, 0x0001, "FEHLERMELDUNG", et_default},
        {1, 0x0002, "KESSELSOLLTEMP", et_dec_val},
        {8, 0x0009, "UHRZEIT", et_zeit},
        {9, 0x000a, "DATUM", et_datum},
        {10, 0x000b, "GERAETE_ID", et_version},
        {11, 0x000c, "AUSSENTEMP", et_dec_val},
        {19, 0x0014, "VERDAMPFERTEMP", et_byte},
        {1651, 0x073b, "TEST_OBJEKT_249", et_default},
        {1652, 0x073b, "KALIBRIERWERT_1_1", et_default},
        {2547, 0x1389, "FEHLERNUMMER", et_default},
        {2548, 0x1389, "REPEAT_MESSAGE_ALL_24H", et_default},
        {ElsterTableSize - 1, 0xfe07, "INFOBLOCK_6", et_default},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(ElsterTable[k.row].index, k.index);
        EXPECT_STREQ(ElsterTable[k.row].name, k.name);
        EXPECT_EQ(ElsterTable[k.row].type, k.type);
    }

    // Rows of the rarer types, found by name wherever they stand.
    const Known byName[] = {
        {0, 0x010e, "HEIZKURVE", et_cent_val},
        {0, 0x0112, "PROGRAMMSCHALTER", et_mode},
        {0, 0x027e, "WW_ECO", et_on_off},
        {0, 0xfdb4, "SOMMERBETRIEB", et_on_off_high},
        {0, 0x07fc, "LZ_VERD_1_HEIZBETRIEB", et_mil_val},
        {0, 0x0086, "SOLAR_TAGESERTRAG_KWH", et_double_val},
        {0, 0x0089, "SOLAR_GESAMTERTRAG_MWH", et_triple_val},
        {0, 0x0b05, "FEHLERFELD_5", et_dev_nr},
        {0, 0x0b06, "FEHLERFELD_6", et_err_nr},
        {0, 0x1972, "W_WASSERPROG_3_SO_SCHALT_3", et_time_domain},
        {0, 0x01e1, "PUMPENSTEUERUNG_dT", et_default},
    };
    for (const Known& k : byName) {
        SCOPED_TRACE(k.name);
        const int row = FindRowByName(k.name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(ElsterTable[row].index, k.index);
        EXPECT_EQ(ElsterTable[row].type, k.type);
    }
}

TEST(ElsterTable, NamesAreShortIdentifiers)
{
    // A few names carry lower-case letters as the controllers spell them.
    const std::set<std::string> mixedCase = {"PUMPENSTEUERUNG_dT", "STEP_dT_REGELUNG", "SMS_24h_REPEAT"};
    std::set<std::string> seenMixed;
    size_t longest = 0;
    for (int row = 0; row < ElsterTableSize; ++row) {
        const char* name = ElsterTable[row].name;
        SCOPED_TRACE(name);
        ASSERT_NE(name, nullptr);
        const size_t length = std::strlen(name);
        EXPECT_GE(length, 1u);
        EXPECT_LE(length, static_cast<size_t>(ElsterNameMaxLength));
        if (length > longest)
            longest = length;
        bool hasLower = false;
        for (const char* c = name; *c; ++c) {
            const bool upper = *c >= 'A' && *c <= 'Z';
            const bool lower = *c >= 'a' && *c <= 'z';
            const bool digit = *c >= '0' && *c <= '9';
            EXPECT_TRUE(upper || lower || digit || *c == '_') << "character " << *c;
            hasLower = hasLower || lower;
        }
        if (hasLower)
            seenMixed.insert(name);
    }
    EXPECT_EQ(seenMixed, mixedCase);
    EXPECT_EQ(longest, static_cast<size_t>(ElsterNameMaxLength));
}

}  // namespace
