#include "mqttbridge/CounterPairs.h"

#include "dictionary/ElsterTable.h"
#include "values/ElementLookup.h"

namespace {

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::vector<CounterPair> CounterPairs()
{
    std::vector<CounterPair> pairs;
    const std::string kwh = "_KWH";
    for (int row = 0; row < ElsterTableSize; ++row) {
        const std::string name = ElsterTable[row].name;
        // A name that an earlier row carries already is not its own.
        if (!EndsWith(name, kwh) || FindElementRow(name) != row)
            continue;
        const std::string stem = name.substr(0, name.size() - kwh.size());
        const int mwhRow = FindElementRow(stem + "_MWH");
        if (mwhRow >= 0)
            pairs.push_back({stem, row, mwhRow});
    }
    return pairs;
}

std::vector<CounterPair> DayCounterPairs()
{
    std::vector<CounterPair> pairs;
    const std::string wh = "_WH";
    for (int row = 0; row < ElsterTableSize; ++row) {
        const std::string name = ElsterTable[row].name;
        if (!EndsWith(name, wh) || FindElementRow(name) != row)
            continue;
        const std::string stem = name.substr(0, name.size() - wh.size());
        const int kwhRow = FindElementRow(stem + "_KWH");
        // A stem with an MWh part too is a total (that counts its Wh as
        // well): its stem configures the total.
        if (kwhRow >= 0 && FindElementRow(stem + "_MWH") < 0)
            pairs.push_back({stem, row, kwhRow, true});
    }
    return pairs;
}
