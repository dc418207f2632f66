// The English names: each names an element of the table (or both halves of
// an energy counter pair) once, and is found from the table's own names.
#include "dictionary/ElsterTable.h"
#include "dictionary/EnglishNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

bool InTable(const std::string& name)
{
    for (int row = 0; row < ElsterTableSize; ++row) {
        if (name == ElsterTable[row].name)
            return true;
    }
    return false;
}

TEST(EnglishNames, EachNamesAnElementOrACounterPairOnce)
{
    std::set<std::string> elements, names;
    for (const EnglishName& name : EnglishNames) {
        SCOPED_TRACE(name.element);
        EXPECT_TRUE(elements.insert(name.element).second) << "named twice";
        EXPECT_TRUE(names.insert(name.english).second) << "name given twice: " << name.english;
        const std::string element = name.element;
        EXPECT_TRUE(InTable(element) || (InTable(element + "_KWH") && InTable(element + "_MWH")) ||
                    (InTable(element + "_WH") && InTable(element + "_KWH")));
        EXPECT_STREQ(EnglishNameOfElement(element), name.english);
    }
}

TEST(EnglishNames, TheHalvesOfACounterPairTakeTheNameOfTheirStem)
{
    struct Case {
        const char* element;
        const char* english;  // nullptr: none
    };
    for (const Case& c :
         {Case{"AUSSENTEMP", "Outside temperature"}, Case{"WAERMEERTRAG_HEIZ_SUM_KWH", "Heat produced, heating"},
          Case{"WAERMEERTRAG_HEIZ_SUM_MWH", "Heat produced, heating"}, Case{"SOLAR_GESAMTERTRAG_WH", nullptr},
          Case{"WAERMEERTRAG_HEIZ_TAG_WH", "Heat produced today, heating"},
          Case{"WAERMEERTRAG_HEIZ_TAG_KWH", "Heat produced today, heating"}, Case{"_KWH", nullptr},
          Case{"aussentemp", nullptr}, Case{"UHRZEIT", nullptr}, Case{"", nullptr}}) {
        SCOPED_TRACE(c.element);
        const char* english = EnglishNameOfElement(c.element);
        if (c.english == nullptr)
            EXPECT_EQ(english, nullptr) << english;
        else
            EXPECT_STREQ(english, c.english);
    }
}

}  // namespace
