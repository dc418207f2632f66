#include "dictionary/EnglishNames.h"

const char* EnglishNameOfElement(std::string_view tableName)
{
    if (const char* own = EnglishNameOf(tableName))
        return own;
    for (std::string_view half : {"_KWH", "_MWH"}) {
        if (tableName.size() > half.size() && tableName.substr(tableName.size() - half.size()) == half)
            return EnglishNameOf(tableName.substr(0, tableName.size() - half.size()));
    }
    return nullptr;
}
