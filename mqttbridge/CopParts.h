#pragma once
// What a COP (coefficient of performance: heat produced over electricity
// used) is computed from: the heat pump's counters of heat and electricity
// for heating, hot water or both, over today (the day counters
// <stem>_WH + <stem>_KWH) or in total (the pairs <stem>_KWH + <stem>_MWH).
// The second heat source's heat is not the heat pump's and is in none.
//
//   const CopKind* kind = FindCopKind("heating", "today");
//   kind->heat  // {"WAERMEERTRAG_HEIZ_TAG"}
#include <string>
#include <vector>

struct CopKind {
    const char* of;                        // "heating", "hot_water" or "both"
    const char* period;                    // "today" or "total"
    const char* name;                      // English, for Home Assistant
    std::vector<std::string> heat;         // the stems of the heat counters, summed
    std::vector<std::string> electricity;  // the stems of the electricity counters, summed
};

// Every kind, heating before hot water before both, today before total.
const std::vector<CopKind>& CopKinds();
// The kind of that of and period; nullptr when there is none.
const CopKind* FindCopKind(const std::string& of, const std::string& period);
// The last level of its topic: "COP_HEATING_TODAY".
std::string CopStem(const CopKind& kind);
