#pragma once
#include <string>
#include <vector>

// An energy counter of the element table: the elements <stem>_KWH and
// <stem>_MWH, which together hold one total. A day counter's pair is
// <stem>_WH and <stem>_KWH: kwhRow is then its Wh part and mwhRow its kWh
// part (the lower part and its carry).
struct CounterPair {
    std::string stem;
    int kwhRow;
    int mwhRow;
    bool day = false;
};
// Every pair of the table, in table order (of the kWh rows).
std::vector<CounterPair> CounterPairs();
// Every day counter's pair, in table order (of the Wh rows).
std::vector<CounterPair> DayCounterPairs();
