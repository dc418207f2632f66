#pragma once
// English names of the elements most installations have: the temperatures,
// set points, the operating mode, the energy counters and the states that
// thermgate-mqtt offers Home Assistant, and that thermgatectl finds by
// their English name as well. The table lives here, in constants, so that
// another table can take its names when it is built by the compiler.
#include <cstddef>
#include <iterator>
#include <string_view>

struct EnglishName {
    // A name of the element table, or for an energy counter the stem of
    // its pair <stem>_KWH and <stem>_MWH (a day counter's: <stem>_WH and
    // <stem>_KWH).
    const char* element;
    const char* english;
};

inline constexpr EnglishName EnglishNames[] = {
    {"AUSSENTEMP", "Outside temperature"},
    {"VORLAUFISTTEMP", "Flow temperature"},
    {"RUECKLAUFISTTEMP", "Return temperature"},
    {"SPEICHERISTTEMP", "Hot water temperature"},
    {"SPEICHER_OBEN_TEMP", "Hot water tank top temperature"},
    {"SPEICHER_UNTEN_TEMP", "Hot water tank bottom temperature"},
    {"RAUMISTTEMP", "Room temperature"},
    {"SAMMLERISTTEMP", "Header temperature"},
    {"KOLLEKTORTEMP", "Solar collector temperature"},
    {"KOLLEKTORTEMP_2", "Solar collector 2 temperature"},
    {"SOLARZONENTEMP", "Solar zone temperature"},
    {"FESTSTOFFKESSELTEMP", "Solid fuel boiler temperature"},
    {"ABGASTEMP", "Flue gas temperature"},
    {"MULTIFUNKTION_ISTTEMP", "Multi-function sensor temperature"},
    {"PUFFERTEMP_OBEN1", "Buffer tank top temperature"},
    {"PUFFERTEMP_MITTE1", "Buffer tank middle temperature"},
    {"PUFFERTEMP_UNTEN1", "Buffer tank bottom temperature"},
    {"PUFFERTEMP_OBEN2", "Buffer tank 2 top temperature"},
    {"PUFFERTEMP_MITTE2", "Buffer tank 2 middle temperature"},
    {"PUFFERTEMP_UNTEN2", "Buffer tank 2 bottom temperature"},
    {"QUELLE_IST", "Heat source temperature"},
    {"WPVORLAUFIST", "Heat pump flow temperature"},
    {"VORLAUFISTTEMP_WP_IWS", "Heat pump flow temperature (IWS)"},
    {"RUECKLAUFISTTEMP_WP_IWS", "Heat pump return temperature (IWS)"},
    {"VERDAMPFERTEMP", "Evaporator temperature"},
    {"HEISSGAS_TEMP", "Hot gas temperature"},
    {"TAUPUNKT_TEMP", "Dew point temperature"},
    {"FUEHLER_1", "Sensor 1 temperature"},
    {"FUEHLER_2", "Sensor 2 temperature"},
    {"VORLAUFSOLLTEMP", "Flow target temperature"},
    {"KESSELSOLLTEMP", "Boiler target temperature"},
    {"SPEICHERSOLLTEMP", "Hot water target temperature"},
    {"SAMMLERSOLLTEMP", "Header target temperature"},
    {"PUFFERSOLL", "Buffer tank target temperature"},
    {"VERSTELLTE_RAUMSOLLTEMP", "Room target temperature"},
    {"RAUMSOLLTEMP_I", "Room set point I"},
    {"RAUMSOLLTEMP_II", "Room set point II"},
    {"RAUMSOLLTEMP_III", "Room set point III"},
    {"RAUMSOLLTEMP_NACHT", "Room set point night"},
    {"FERIEN_ABSENKTEMP", "Room set point holidays"},
    {"EINSTELL_SPEICHERSOLLTEMP", "Hot water set point"},
    {"EINSTELL_SPEICHERSOLLTEMP2", "Hot water set point 2"},
    {"PROGRAMMSCHALTER", "Operating mode"},
    {"WAERMEERTRAG_HEIZ_SUM", "Heat produced, heating"},
    {"WAERMEERTRAG_WW_SUM", "Heat produced, hot water"},
    {"EL_AUFNAHMELEISTUNG_HEIZ_SUM", "Electricity used, heating"},
    {"EL_AUFNAHMELEISTUNG_WW_SUM", "Electricity used, hot water"},
    {"WAERMEERTRAG_2WE_HEIZ_SUM", "Heat of the second heat source, heating"},
    {"WAERMEERTRAG_2WE_WW_SUM", "Heat of the second heat source, hot water"},
    {"WAERMEERTRAG_RUECKGE_SUMME", "Heat recovered"},
    {"SOLAR_GESAMTERTRAG", "Solar yield"},
    {"WAERMEERTRAG_HEIZ_TAG", "Heat produced today, heating"},
    {"WAERMEERTRAG_WW_TAG", "Heat produced today, hot water"},
    {"EL_AUFNAHMELEISTUNG_HEIZ_TAG", "Electricity used today, heating"},
    {"EL_AUFNAHMELEISTUNG_WW_TAG", "Electricity used today, hot water"},
    {"WAERMEERTRAG_2WE_HEIZ_TAG", "Heat of the second heat source today, heating"},
    {"WAERMEERTRAG_2WE_WW_TAG", "Heat of the second heat source today, hot water"},
    {"FEHLERMELDUNG", "Error number"},
    {"FEHLERFELD_6", "Error log, first entry"},
    {"WP_STATUS", "Heat pump status"},
    {"HEIZKREIS_STATUS", "Heating circuit status"},
    {"SPEICHER_STATUS", "Hot water status"},
    {"SOMMERBETRIEB", "Summer mode"},
    {"AUTOMATIK_WARMWASSER", "Automatic hot water"},
    {"WW_ECO", "Hot water eco"},
    {"ABTAUUNGAKTIV", "Defrosting"},
    {"EVU_SPERRE_AKTIV", "Utility lock"},
    {"ANTILEG_AKTIV", "Anti-legionella run"},
    {"EINMAL_WW_AKTIV", "One-time hot water"},
};

inline constexpr size_t EnglishNameCount = std::size(EnglishNames);

// The English name given to the element or stem spelled exactly so;
// nullptr when it has none.
constexpr const char* EnglishNameOf(std::string_view element)
{
    for (const EnglishName& name : EnglishNames) {
        if (element == name.element)
            return name.english;
    }
    return nullptr;
}

// The English name of an element of the table: its own, or that of the
// counter pair it is the kWh or MWh half of (a day counter's: the Wh or
// kWh half); nullptr when it has none.
const char* EnglishNameOfElement(std::string_view tableName);
