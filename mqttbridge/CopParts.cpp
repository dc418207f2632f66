#include "mqttbridge/CopParts.h"

#include <cctype>

const std::vector<CopKind>& CopKinds()
{
    static const std::vector<CopKind> kinds = {
        {"heating", "today", "COP heating today", {"WAERMEERTRAG_HEIZ_TAG"}, {"EL_AUFNAHMELEISTUNG_HEIZ_TAG"}},
        {"heating", "total", "COP heating", {"WAERMEERTRAG_HEIZ_SUM"}, {"EL_AUFNAHMELEISTUNG_HEIZ_SUM"}},
        {"hot_water", "today", "COP hot water today", {"WAERMEERTRAG_WW_TAG"}, {"EL_AUFNAHMELEISTUNG_WW_TAG"}},
        {"hot_water", "total", "COP hot water", {"WAERMEERTRAG_WW_SUM"}, {"EL_AUFNAHMELEISTUNG_WW_SUM"}},
        {"both",
         "today",
         "COP today",
         {"WAERMEERTRAG_HEIZ_TAG", "WAERMEERTRAG_WW_TAG"},
         {"EL_AUFNAHMELEISTUNG_HEIZ_TAG", "EL_AUFNAHMELEISTUNG_WW_TAG"}},
        {"both",
         "total",
         "COP",
         {"WAERMEERTRAG_HEIZ_SUM", "WAERMEERTRAG_WW_SUM"},
         {"EL_AUFNAHMELEISTUNG_HEIZ_SUM", "EL_AUFNAHMELEISTUNG_WW_SUM"}},
    };
    return kinds;
}

const CopKind* FindCopKind(const std::string& of, const std::string& period)
{
    for (const CopKind& kind : CopKinds()) {
        if (of == kind.of && period == kind.period)
            return &kind;
    }
    return nullptr;
}

std::string CopStem(const CopKind& kind)
{
    std::string stem = std::string("COP_") + kind.of + "_" + kind.period;
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}
