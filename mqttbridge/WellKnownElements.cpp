#include "mqttbridge/WellKnownElements.h"

#include <iterator>

namespace {

constexpr ElementKind temperature = ElementKind::temperature;
constexpr ElementKind setPoint = ElementKind::setPoint;
constexpr ElementKind mode = ElementKind::mode;
constexpr ElementKind energy = ElementKind::energy;
constexpr ElementKind state = ElementKind::state;

}  // namespace

// In the order they are written into a configuration: what a user looks at
// first (outside, flow, return, hot water) comes first. The limits of the
// set points are wide enough for what installations use and narrow enough
// that a slip in Home Assistant does no harm; a value read outside them
// widens them in the file written.
const WellKnownElement WellKnownElements[] = {
    {"AUSSENTEMP", "Outside temperature", temperature, 0, 0, 0},
    {"VORLAUFISTTEMP", "Flow temperature", temperature, 0, 0, 0},
    {"RUECKLAUFISTTEMP", "Return temperature", temperature, 0, 0, 0},
    {"SPEICHERISTTEMP", "Hot water temperature", temperature, 0, 0, 0},
    {"SPEICHER_OBEN_TEMP", "Hot water tank top temperature", temperature, 0, 0, 0},
    {"SPEICHER_UNTEN_TEMP", "Hot water tank bottom temperature", temperature, 0, 0, 0},
    {"RAUMISTTEMP", "Room temperature", temperature, 0, 0, 0},
    {"SAMMLERISTTEMP", "Header temperature", temperature, 0, 0, 0},
    {"KOLLEKTORTEMP", "Solar collector temperature", temperature, 0, 0, 0},
    {"KOLLEKTORTEMP_2", "Solar collector 2 temperature", temperature, 0, 0, 0},
    {"SOLARZONENTEMP", "Solar zone temperature", temperature, 0, 0, 0},
    {"FESTSTOFFKESSELTEMP", "Solid fuel boiler temperature", temperature, 0, 0, 0},
    {"ABGASTEMP", "Flue gas temperature", temperature, 0, 0, 0},
    {"MULTIFUNKTION_ISTTEMP", "Multi-function sensor temperature", temperature, 0, 0, 0},
    {"PUFFERTEMP_OBEN1", "Buffer tank top temperature", temperature, 0, 0, 0},
    {"PUFFERTEMP_MITTE1", "Buffer tank middle temperature", temperature, 0, 0, 0},
    {"PUFFERTEMP_UNTEN1", "Buffer tank bottom temperature", temperature, 0, 0, 0},
    {"PUFFERTEMP_OBEN2", "Buffer tank 2 top temperature", temperature, 0, 0, 0},
    {"PUFFERTEMP_MITTE2", "Buffer tank 2 middle temperature", temperature, 0, 0, 0},
    {"PUFFERTEMP_UNTEN2", "Buffer tank 2 bottom temperature", temperature, 0, 0, 0},
    {"QUELLE_IST", "Heat source temperature", temperature, 0, 0, 0},
    {"WPVORLAUFIST", "Heat pump flow temperature", temperature, 0, 0, 0},
    {"VORLAUFISTTEMP_WP_IWS", "Heat pump flow temperature (IWS)", temperature, 0, 0, 0},
    {"RUECKLAUFISTTEMP_WP_IWS", "Heat pump return temperature (IWS)", temperature, 0, 0, 0},
    {"VERDAMPFERTEMP", "Evaporator temperature", temperature, 0, 0, 0},
    {"HEISSGAS_TEMP", "Hot gas temperature", temperature, 0, 0, 0},
    {"TAUPUNKT_TEMP", "Dew point temperature", temperature, 0, 0, 0},
    {"FUEHLER_1", "Sensor 1 temperature", temperature, 0, 0, 0},
    {"FUEHLER_2", "Sensor 2 temperature", temperature, 0, 0, 0},

    // The targets the controller works out from its programs: shown, never
    // written (the controller would overwrite them).
    {"VORLAUFSOLLTEMP", "Flow target temperature", temperature, 0, 0, 0},
    {"KESSELSOLLTEMP", "Boiler target temperature", temperature, 0, 0, 0},
    {"SPEICHERSOLLTEMP", "Hot water target temperature", temperature, 0, 0, 0},
    {"SAMMLERSOLLTEMP", "Header target temperature", temperature, 0, 0, 0},
    {"PUFFERSOLL", "Buffer tank target temperature", temperature, 0, 0, 0},
    {"VERSTELLTE_RAUMSOLLTEMP", "Room target temperature", temperature, 0, 0, 0},

    {"RAUMSOLLTEMP_I", "Room set point I", setPoint, 10, 30, 0.5},
    {"RAUMSOLLTEMP_II", "Room set point II", setPoint, 10, 30, 0.5},
    {"RAUMSOLLTEMP_III", "Room set point III", setPoint, 10, 30, 0.5},
    {"RAUMSOLLTEMP_NACHT", "Room set point night", setPoint, 10, 30, 0.5},
    {"FERIEN_ABSENKTEMP", "Room set point holidays", setPoint, 5, 30, 0.5},
    {"EINSTELL_SPEICHERSOLLTEMP", "Hot water set point", setPoint, 10, 60, 0.5},
    {"EINSTELL_SPEICHERSOLLTEMP2", "Hot water set point 2", setPoint, 10, 60, 0.5},

    {"PROGRAMMSCHALTER", "Operating mode", mode, 0, 0, 0},

    {"WAERMEERTRAG_HEIZ_SUM", "Heat produced, heating", energy, 0, 0, 0},
    {"WAERMEERTRAG_WW_SUM", "Heat produced, hot water", energy, 0, 0, 0},
    {"EL_AUFNAHMELEISTUNG_HEIZ_SUM", "Electricity used, heating", energy, 0, 0, 0},
    {"EL_AUFNAHMELEISTUNG_WW_SUM", "Electricity used, hot water", energy, 0, 0, 0},
    {"WAERMEERTRAG_2WE_HEIZ_SUM", "Heat of the second heat source, heating", energy, 0, 0, 0},
    {"WAERMEERTRAG_2WE_WW_SUM", "Heat of the second heat source, hot water", energy, 0, 0, 0},
    {"WAERMEERTRAG_RUECKGE_SUMME", "Heat recovered", energy, 0, 0, 0},
    {"SOLAR_GESAMTERTRAG", "Solar yield", energy, 0, 0, 0},

    {"FEHLERMELDUNG", "Error number", state, 0, 0, 0},
    {"FEHLERFELD_6", "Error log, first entry", state, 0, 0, 0},
    {"WP_STATUS", "Heat pump status", state, 0, 0, 0},
    {"HEIZKREIS_STATUS", "Heating circuit status", state, 0, 0, 0},
    {"SPEICHER_STATUS", "Hot water status", state, 0, 0, 0},
    {"SOMMERBETRIEB", "Summer mode", state, 0, 0, 0},
    {"AUTOMATIK_WARMWASSER", "Automatic hot water", state, 0, 0, 0},
    {"WW_ECO", "Hot water eco", state, 0, 0, 0},
    {"ABTAUUNGAKTIV", "Defrosting", state, 0, 0, 0},
    {"EVU_SPERRE_AKTIV", "Utility lock", state, 0, 0, 0},
    {"ANTILEG_AKTIV", "Anti-legionella run", state, 0, 0, 0},
    {"EINMAL_WW_AKTIV", "One-time hot water", state, 0, 0, 0},
};

const size_t WellKnownElementCount = std::size(WellKnownElements);

int KindIntervalSeconds(ElementKind kind)
{
    switch (kind) {
        case ElementKind::temperature:
            return 60;
        case ElementKind::setPoint:
        case ElementKind::mode:
            return 300;
        case ElementKind::energy:
        case ElementKind::state:
            break;
    }
    return 900;
}
