#include "values/ElementLookup.h"

#include "dictionary/ElementIndex.h"
#include "dictionary/EnglishNames.h"
#include "dictionary/ElsterTable.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

bool ParseWholeNumber(const std::string& text, uint32_t limit, uint32_t& number)
{
    size_t at = 0;
    int base = 10;
    if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0) {
        at = 2;
        base = 16;
    } else if (text.compare(0, 1, "$") == 0) {
        at = 1;
        base = 16;
    }
    if (at == text.size())
        return false;
    uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            return false;
        value = value * base + digit;
        if (value > limit)
            return false;
    }
    number = static_cast<uint32_t>(value);
    return true;
}

int FindElementRow(const std::string& text)
{
    uint32_t index = 0;
    if (ParseWholeNumber(text, 0xFFFF, index))
        return ElementRow(static_cast<uint16_t>(index));
    const std::string wanted = Lower(text);
    for (int row = 0; row < ElsterTableSize; ++row) {
        if (Lower(ElsterTable[row].name) == wanted)
            return row;
    }
    return -1;
}

std::vector<int> MatchElementRows(const std::string& pattern)
{
    const std::string wanted = Lower(pattern);
    std::vector<int> rows;
    for (int row = 0; row < ElsterTableSize; ++row) {
        if (ElementRow(ElsterTable[row].index) != row)
            continue;
        const char* english = EnglishNameOfElement(ElsterTable[row].name);
        if (Lower(ElsterTable[row].name).find(wanted) != std::string::npos ||
            (english != nullptr && Lower(english).find(wanted) != std::string::npos))
            rows.push_back(row);
    }
    return rows;
}

std::vector<uint16_t> DistinctElementIndices()
{
    std::vector<uint16_t> indices;
    for (int row = 0; row < ElsterTableSize; ++row) {
        if (ElementRow(ElsterTable[row].index) == row)
            indices.push_back(ElsterTable[row].index);
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}
