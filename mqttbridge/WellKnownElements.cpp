#include "mqttbridge/WellKnownElements.h"

#include "dictionary/EnglishNames.h"

#include <iterator>

namespace {

constexpr ElementKind temperature = ElementKind::temperature;
constexpr ElementKind setPoint = ElementKind::setPoint;
constexpr ElementKind mode = ElementKind::mode;
constexpr ElementKind energy = ElementKind::energy;
constexpr ElementKind dayEnergy = ElementKind::dayEnergy;
constexpr ElementKind state = ElementKind::state;

// An element of the list under the English name the dictionary gives it.
constexpr WellKnownElement Known(const char* element, ElementKind kind, double min = 0, double max = 0, double step = 0)
{
    return WellKnownElement{element, EnglishNameOf(element), kind, min, max, step};
}

}  // namespace

// In the order they are written into a configuration: what a user looks at
// first (outside, flow, return, hot water) comes first. The limits of the
// set points are wide enough for what installations use and narrow enough
// that a slip in Home Assistant does no harm; a value read outside them
// widens them in the file written.
constexpr WellKnownElement WellKnownElements[] = {
    Known("AUSSENTEMP", temperature),
    Known("VORLAUFISTTEMP", temperature),
    Known("RUECKLAUFISTTEMP", temperature),
    Known("SPEICHERISTTEMP", temperature),
    Known("SPEICHER_OBEN_TEMP", temperature),
    Known("SPEICHER_UNTEN_TEMP", temperature),
    Known("RAUMISTTEMP", temperature),
    Known("SAMMLERISTTEMP", temperature),
    Known("KOLLEKTORTEMP", temperature),
    Known("KOLLEKTORTEMP_2", temperature),
    Known("SOLARZONENTEMP", temperature),
    Known("FESTSTOFFKESSELTEMP", temperature),
    Known("ABGASTEMP", temperature),
    Known("MULTIFUNKTION_ISTTEMP", temperature),
    Known("PUFFERTEMP_OBEN1", temperature),
    Known("PUFFERTEMP_MITTE1", temperature),
    Known("PUFFERTEMP_UNTEN1", temperature),
    Known("PUFFERTEMP_OBEN2", temperature),
    Known("PUFFERTEMP_MITTE2", temperature),
    Known("PUFFERTEMP_UNTEN2", temperature),
    Known("QUELLE_IST", temperature),
    Known("WPVORLAUFIST", temperature),
    Known("VORLAUFISTTEMP_WP_IWS", temperature),
    Known("RUECKLAUFISTTEMP_WP_IWS", temperature),
    Known("VERDAMPFERTEMP", temperature),
    Known("HEISSGAS_TEMP", temperature),
    Known("TAUPUNKT_TEMP", temperature),
    Known("FUEHLER_1", temperature),
    Known("FUEHLER_2", temperature),

    // The targets the controller works out from its programs: shown, never
    // written (the controller would overwrite them).
    Known("VORLAUFSOLLTEMP", temperature),
    Known("KESSELSOLLTEMP", temperature),
    Known("SPEICHERSOLLTEMP", temperature),
    Known("SAMMLERSOLLTEMP", temperature),
    Known("PUFFERSOLL", temperature),
    Known("VERSTELLTE_RAUMSOLLTEMP", temperature),

    Known("RAUMSOLLTEMP_I", setPoint, 10, 30, 0.5),
    Known("RAUMSOLLTEMP_II", setPoint, 10, 30, 0.5),
    Known("RAUMSOLLTEMP_III", setPoint, 10, 30, 0.5),
    Known("RAUMSOLLTEMP_NACHT", setPoint, 10, 30, 0.5),
    Known("FERIEN_ABSENKTEMP", setPoint, 5, 30, 0.5),
    Known("EINSTELL_SPEICHERSOLLTEMP", setPoint, 10, 60, 0.5),
    Known("EINSTELL_SPEICHERSOLLTEMP2", setPoint, 10, 60, 0.5),

    Known("PROGRAMMSCHALTER", mode),

    Known("WAERMEERTRAG_HEIZ_SUM", energy),
    Known("WAERMEERTRAG_WW_SUM", energy),
    Known("EL_AUFNAHMELEISTUNG_HEIZ_SUM", energy),
    Known("EL_AUFNAHMELEISTUNG_WW_SUM", energy),
    Known("WAERMEERTRAG_2WE_HEIZ_SUM", energy),
    Known("WAERMEERTRAG_2WE_WW_SUM", energy),
    Known("WAERMEERTRAG_RUECKGE_SUMME", energy),
    Known("SOLAR_GESAMTERTRAG", energy),

    // Today's energy, which the COPs of the day are made from too.
    Known("WAERMEERTRAG_HEIZ_TAG", dayEnergy),
    Known("WAERMEERTRAG_WW_TAG", dayEnergy),
    Known("EL_AUFNAHMELEISTUNG_HEIZ_TAG", dayEnergy),
    Known("EL_AUFNAHMELEISTUNG_WW_TAG", dayEnergy),
    Known("WAERMEERTRAG_2WE_HEIZ_TAG", dayEnergy),
    Known("WAERMEERTRAG_2WE_WW_TAG", dayEnergy),

    Known("FEHLERMELDUNG", state),
    Known("FEHLERFELD_6", state),
    Known("WP_STATUS", state),
    Known("HEIZKREIS_STATUS", state),
    Known("SPEICHER_STATUS", state),
    Known("SOMMERBETRIEB", state),
    Known("AUTOMATIK_WARMWASSER", state),
    Known("WW_ECO", state),
    Known("ABTAUUNGAKTIV", state),
    Known("EVU_SPERRE_AKTIV", state),
    Known("ANTILEG_AKTIV", state),
    Known("EINMAL_WW_AKTIV", state),
};

const size_t WellKnownElementCount = std::size(WellKnownElements);

namespace {

constexpr bool EveryElementIsNamed()
{
    for (const WellKnownElement& known : WellKnownElements) {
        if (known.name == nullptr)
            return false;
    }
    return true;
}
static_assert(EveryElementIsNamed(), "an element of the list has no English name in the dictionary");

}  // namespace

int KindIntervalSeconds(ElementKind kind)
{
    switch (kind) {
        case ElementKind::temperature:
            return 60;
        case ElementKind::setPoint:
        case ElementKind::mode:
            return 300;
        case ElementKind::energy:
        case ElementKind::dayEnergy:
        case ElementKind::state:
            break;
    }
    return 900;
}
