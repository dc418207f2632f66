#include "dictionary/EnglishNames.h"

#include "dictionary/ElsterTable.h"

#include <string>

const char* EnglishNameOfElement(std::string_view tableName)
{
    if (const char* own = EnglishNameOf(tableName))
        return own;
    for (std::string_view half : {"_KWH", "_MWH"}) {
        if (tableName.size() > half.size() && tableName.substr(tableName.size() - half.size()) == half)
            return EnglishNameOf(tableName.substr(0, tableName.size() - half.size()));
    }
    // The Wh half of a day counter; a total's Wh part (beside its kWh and
    // MWh) has a name of its own or none.
    const std::string_view wh = "_WH";
    if (tableName.size() > wh.size() && tableName.substr(tableName.size() - wh.size()) == wh) {
        const std::string_view stem = tableName.substr(0, tableName.size() - wh.size());
        const std::string mwh = std::string(stem) + "_MWH";
        for (int row = 0; row < ElsterTableSize; ++row) {
            if (mwh == ElsterTable[row].name)
                return nullptr;
        }
        return EnglishNameOf(stem);
    }
    return nullptr;
}
