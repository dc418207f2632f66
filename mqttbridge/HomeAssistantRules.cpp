#include "mqttbridge/HomeAssistantRules.h"

#include <cctype>
#include <cstring>

namespace {

constexpr unsigned M = stateMeasurement;
constexpr unsigned totals = stateTotal | stateTotalIncreasing;

const char* const energyUnits = "J, kJ, MJ, GJ, mWh, Wh, kWh, MWh, GWh, TWh, cal, kcal, Mcal, Gcal, thm";
const char* const pressureUnits = "mPa, Pa, hPa, kPa, bar, cbar, mbar, mmHg, inHg, inH₂O, psi, atm";
const char* const volumeUnits = "L, mL, gal, fl. oz., m³, ft³, CCF, MCF";
const char* const temperatureUnits = "°C, °F, K";
const char* const particleUnits = "μg/m³";

// The device classes of the sensor and number documentation, with their
// units. The state classes are those the sensor platform takes for each
// class (others are refused by the statistics: a temperature is no total, an
// energy meter no measurement). Home Assistant keeps the numeric classes of
// sensor and number the same; date, enum and timestamp are a sensor's only.
const DeviceClassRule deviceClasses[] = {
    {"absolute_humidity", UnitRule::listed, "g/m³, mg/m³", M, true},
    {"apparent_power", UnitRule::listed, "mVA, VA, kVA", M, true},
    {"aqi", UnitRule::none, "", M, true},
    {"area", UnitRule::listed, "m², cm², km², mm², in², ft², yd², mi², ac, ha", stateAll, true},
    {"atmospheric_pressure", UnitRule::listed, pressureUnits, M, true},
    {"battery", UnitRule::listed, "%", M, true},
    {"blood_glucose_concentration", UnitRule::listed, "mg/dL, mmol/L", M, true},
    {"carbon_dioxide", UnitRule::listed, "ppm", M, true},
    {"carbon_monoxide", UnitRule::listed, "ppb, ppm, μg/m³, mg/m³", M, true},
    {"conductivity", UnitRule::listed, "S/cm, mS/cm, μS/cm", M, true},
    {"current", UnitRule::listed, "A, mA, μA", M, true},
    {"data_rate", UnitRule::listed, "bit/s, kbit/s, Mbit/s, Gbit/s, B/s, kB/s, MB/s, GB/s, KiB/s, MiB/s, GiB/s", M,
     true},
    {"data_size", UnitRule::listed,
     "bit, kbit, Mbit, Gbit, B, kB, MB, GB, TB, PB, EB, ZB, YB, KiB, MiB, GiB, TiB, PiB, EiB, ZiB, YiB", stateAll,
     true},
    {"date", UnitRule::notNumeric, "", 0, false},
    {"distance", UnitRule::listed, "km, m, cm, mm, mi, nmi, yd, ft, in", stateAll, true},
    {"duration", UnitRule::listed, "d, h, min, s, ms, μs", stateAll, true},
    {"energy", UnitRule::listed, energyUnits, totals, true},
    {"energy_distance", UnitRule::listed, "kWh/100km, Wh/km, mi/kWh, km/kWh", M, true},
    {"energy_storage", UnitRule::listed, energyUnits, M, true},
    {"enum", UnitRule::notNumeric, "", 0, false},
    {"frequency", UnitRule::listed, "mHz, Hz, kHz, MHz, GHz", M, true},
    {"gas", UnitRule::listed, "L, m³, ft³, CCF, MCF", totals, true},
    {"humidity", UnitRule::listed, "%", M, true},
    {"illuminance", UnitRule::listed, "lx", M, true},
    {"irradiance", UnitRule::listed, "W/m², BTU/(h⋅ft²)", M, true},
    {"moisture", UnitRule::listed, "%", M, true},
    {"monetary", UnitRule::currency, "", stateTotal, true},
    {"nitrogen_dioxide", UnitRule::listed, "ppb, ppm, μg/m³", M, true},
    {"nitrogen_monoxide", UnitRule::listed, "ppb, μg/m³", M, true},
    {"nitrous_oxide", UnitRule::listed, "μg/m³", M, true},
    {"ozone", UnitRule::listed, "ppb, ppm, μg/m³", M, true},
    {"ph", UnitRule::none, "", M, true},
    {"pm1", UnitRule::listed, particleUnits, M, true},
    {"pm25", UnitRule::listed, particleUnits, M, true},
    {"pm4", UnitRule::listed, particleUnits, M, true},
    {"pm10", UnitRule::listed, particleUnits, M, true},
    {"power_factor", UnitRule::optional, "%", M, true},
    {"power", UnitRule::listed, "mW, W, kW, MW, GW, TW", M, true},
    {"precipitation", UnitRule::listed, "cm, in, mm", stateAll, true},
    {"precipitation_intensity", UnitRule::listed, "in/d, in/h, mm/d, mm/h", M, true},
    {"pressure", UnitRule::listed, pressureUnits, M, true},
    {"radon", UnitRule::listed, "Bq/m³, pCi/L", M, true},
    {"reactive_energy", UnitRule::listed, "varh, kvarh", totals, true},
    {"reactive_power", UnitRule::listed, "mvar, var, kvar", M, true},
    {"signal_strength", UnitRule::listed, "dB, dBm", M, true},
    {"sound_pressure", UnitRule::listed, "dB, dBA", M, true},
    {"speed", UnitRule::listed, "Beaufort, ft/s, in/d, in/h, in/s, km/h, kn, m/min, m/s, mph, mm/d, mm/h, mm/s", M,
     true},
    {"sulphur_dioxide", UnitRule::listed, "ppb, μg/m³", M, true},
    {"temperature", UnitRule::listed, temperatureUnits, M, true},
    {"temperature_delta", UnitRule::listed, temperatureUnits, M, true},
    {"timestamp", UnitRule::notNumeric, "", 0, false},
    {"volatile_organic_compounds", UnitRule::listed, "μg/m³, mg/m³", M, true},
    {"volatile_organic_compounds_parts", UnitRule::listed, "ppm, ppb", M, true},
    {"voltage", UnitRule::listed, "V, mV, μV, kV, MV", M, true},
    {"volume", UnitRule::listed, volumeUnits, totals, true},
    {"volume_flow_rate", UnitRule::listed, "m³/h, m³/min, m³/s, ft³/min, L/h, L/min, L/s, gal/d, gal/h, gal/min, mL/s",
     M, true},
    {"volume_storage", UnitRule::listed, volumeUnits, M, true},
    {"water", UnitRule::listed, "L, gal, fl. oz., m³, ft³, CCF, MCF", totals, true},
    {"weight", UnitRule::listed, "kg, g, mg, μg, oz, lb, st", stateAll, true},
    // Its state class is measurement_angle, which no element needs.
    {"wind_direction", UnitRule::listed, "°", 0, true},
    {"wind_speed", UnitRule::listed, "Beaufort, ft/s, in/s, km/h, kn, m/min, m/s, mm/s, mph", M, true},
};

const char* const binarySensorClasses[] = {
    "battery",
    "battery_charging",
    "carbon_monoxide",
    "cold",
    "connectivity",
    "door",
    "garage_door",
    "gas",
    "heat",
    "light",
    "lock",
    "moisture",
    "motion",
    "moving",
    "occupancy",
    "opening",
    "plug",
    "power",
    "presence",
    "problem",
    "running",
    "safety",
    "smoke",
    "sound",
    "tamper",
    "update",
    "vibration",
    "window",
};

const char* const switchClasses[] = {"outlet", "switch"};

template <size_t count>
bool Listed(const char* const (&names)[count], const std::string& name)
{
    for (const char* listed : names) {
        if (name == listed)
            return true;
    }
    return false;
}

template <size_t count>
std::string ListText(const char* const (&names)[count])
{
    std::string text;
    for (const char* name : names)
        text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// U+00B5 (micro sign) as U+03BC (Greek small mu), the one Home Assistant writes.
std::string WithGreekMu(const std::string& unit)
{
    std::string text;
    for (size_t i = 0; i < unit.size(); ++i) {
        if (unit.compare(i, 2, "\xC2\xB5") == 0) {
            text += "\xCE\xBC";
            ++i;
        } else {
            text += unit[i];
        }
    }
    return text;
}

bool IsCurrencyCode(const std::string& unit)
{
    if (unit.size() != 3)
        return false;
    for (char c : unit) {
        if (c < 'A' || c > 'Z')
            return false;
    }
    return true;
}

std::string StateClassesText(unsigned bits)
{
    std::string text;
    const auto add = [&](unsigned bit, const char* name) {
        if (bits & bit)
            text += (text.empty() ? "" : " or ") + std::string(name);
    };
    add(stateMeasurement, "measurement");
    add(stateTotal, "total");
    add(stateTotalIncreasing, "total_increasing");
    return text;
}

// "mdi:" and a name of letters, digits and '-' (the Material Design icons
// that Home Assistant ships).
bool ValidIcon(const std::string& icon)
{
    const std::string prefix = "mdi:";
    if (icon.size() <= prefix.size() || icon.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < icon.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(icon[i]);
        if (!std::isalnum(c) && c != '-')
            return false;
    }
    return true;
}

// Told when the class was not written, so that the user sees where it came
// from and how to set none.
std::string FromTableText(const EntityDescription& entity)
{
    return entity.deviceClassFromTable
               ? " (the device class comes from the element table; device_class = \"\" sets none)"
               : "";
}

// The device class of a sensor or number, and its rule for the checks of unit
// and state class: nullptr when there is none or the class is at fault.
const DeviceClassRule* DeviceClassChecked(const EntityDescription& entity, bool number,
                                          std::vector<RuleBreach>& breaches)
{
    if (entity.deviceClass.empty())
        return nullptr;
    const DeviceClassRule* rule = FindDeviceClass(entity.deviceClass, number);
    if (!rule) {
        breaches.push_back({EntityKey::deviceClass, "device_class \"" + entity.deviceClass +
                                                        "\" is none of Home Assistant's " + entity.component +
                                                        " device classes"});
        return nullptr;
    }
    if (rule->unitRule == UnitRule::notNumeric) {
        breaches.push_back({EntityKey::deviceClass, "device_class " + entity.deviceClass +
                                                        " is for values the bridge does not send (ISO 8601 dates "
                                                        "and times, or a list of options)"});
        return nullptr;
    }
    if (!entity.numeric) {
        breaches.push_back({EntityKey::deviceClass, "device_class " + entity.deviceClass + " is for numbers; " +
                                                        entity.name + " is not a number"});
        return nullptr;
    }
    return rule;
}

// The unit against the device class's rule (nullptr: none to hold it to).
void UnitBreaches(const EntityDescription& entity, const DeviceClassRule* rule, std::vector<RuleBreach>& breaches)
{
    const auto breach = [&](EntityKey key, const std::string& message) { breaches.push_back({key, message}); };
    if (!entity.numeric && !entity.unit.empty()) {
        breach(EntityKey::unit, "unit is for numbers; " + entity.name + " is not a number");
        return;
    }
    if (!rule)
        return;
    switch (rule->unitRule) {
        case UnitRule::listed:
        case UnitRule::optional:
            if (entity.unit.empty() && rule->unitRule == UnitRule::listed)
                breach(entity.deviceClassFromTable ? EntityKey::unit : EntityKey::deviceClass,
                       "device_class " + entity.deviceClass + " needs a unit: " + rule->units + FromTableText(entity));
            else if (!entity.unit.empty() && !UnitAllowed(*rule, entity.unit))
                breach(EntityKey::unit, "unit \"" + entity.unit + "\" is not one of device_class " +
                                            entity.deviceClass + "'s units: " + rule->units + FromTableText(entity));
            break;
        case UnitRule::none:
            if (!entity.unit.empty())
                breach(EntityKey::unit,
                       "device_class " + entity.deviceClass + " takes no unit" + FromTableText(entity));
            break;
        case UnitRule::currency:
            if (!IsCurrencyCode(entity.unit))
                breach(entity.unit.empty() ? EntityKey::deviceClass : EntityKey::unit,
                       "device_class monetary needs a currency code of ISO 4217 as unit, such as EUR");
            break;
        case UnitRule::notNumeric:
            break;
    }
}

// The state class of a sensor, against the device class's rule (nullptr:
// none to hold it to).
void SensorStateClassBreaches(const EntityDescription& entity, const DeviceClassRule* rule,
                              std::vector<RuleBreach>& breaches)
{
    if (entity.stateClass.empty())
        return;
    const unsigned bit = StateClassBit(entity.stateClass);
    if (!bit)
        breaches.push_back({EntityKey::stateClass, "state_class must be measurement, total or total_increasing"});
    else if (!entity.numeric)
        breaches.push_back({EntityKey::stateClass, "state_class is for numbers; " + entity.name + " is not a number"});
    else if (rule && !(rule->stateClasses & bit))
        breaches.push_back(
            {EntityKey::stateClass, "state_class " + entity.stateClass + " does not go with device_class " +
                                        entity.deviceClass +
                                        (rule->stateClasses ? ": it takes " + StateClassesText(rule->stateClasses)
                                                            : ": it takes no state_class") +
                                        FromTableText(entity)});
}

// The checks of unit, device class and state class of a sensor or number.
void MeasurementBreaches(const EntityDescription& entity, std::vector<RuleBreach>& breaches)
{
    const bool number = entity.component == "number";
    if (number && !entity.stateClass.empty())
        breaches.push_back({EntityKey::stateClass, entity.name + " is a number in Home Assistant (it is writable): "
                                                                 "state_class is for sensors only"});
    const DeviceClassRule* rule = DeviceClassChecked(entity, number, breaches);
    UnitBreaches(entity, rule, breaches);
    if (!number)
        SensorStateClassBreaches(entity, rule, breaches);
}

}  // namespace

const DeviceClassRule* FindDeviceClass(const std::string& name, bool number)
{
    for (const DeviceClassRule& rule : deviceClasses) {
        if (name == rule.name)
            return number && !rule.number ? nullptr : &rule;
    }
    return nullptr;
}

bool UnitAllowed(const DeviceClassRule& rule, const std::string& unit)
{
    const std::string wanted = WithGreekMu(unit);
    const char* units = rule.units;
    while (*units) {
        const char* end = std::strstr(units, ", ");
        const size_t length = end ? static_cast<size_t>(end - units) : std::strlen(units);
        if (wanted.size() == length && wanted.compare(0, length, units, length) == 0)
            return true;
        units += length;
        if (end)
            units += 2;
    }
    return false;
}

bool IsBinarySensorDeviceClass(const std::string& name)
{
    return Listed(binarySensorClasses, name);
}

bool IsSwitchDeviceClass(const std::string& name)
{
    return Listed(switchClasses, name);
}

unsigned StateClassBit(const std::string& name)
{
    if (name == "measurement")
        return stateMeasurement;
    if (name == "total")
        return stateTotal;
    if (name == "total_increasing")
        return stateTotalIncreasing;
    return 0;
}

std::vector<RuleBreach> HomeAssistantBreaches(const EntityDescription& entity)
{
    std::vector<RuleBreach> breaches;
    const auto breach = [&](EntityKey key, const std::string& message) { breaches.push_back({key, message}); };
    const std::string& component = entity.component;
    const std::string what = entity.name + " is a " + component + " in Home Assistant";

    if (component == "sensor" || component == "number") {
        MeasurementBreaches(entity, breaches);
    } else {
        // Selects, switches and binary sensors show a state, not an amount.
        if (!entity.unit.empty())
            breach(EntityKey::unit, what + ": it takes no unit");
        if (!entity.stateClass.empty())
            breach(EntityKey::stateClass, what + ": it takes no state_class");
        if (!entity.deviceClass.empty()) {
            if (component == "select")
                breach(EntityKey::deviceClass, what + ": it takes no device_class");
            else if (component == "switch" && !IsSwitchDeviceClass(entity.deviceClass))
                breach(EntityKey::deviceClass,
                       "device_class \"" + entity.deviceClass + "\" is none of a switch's: " + ListText(switchClasses));
            else if (component == "binary_sensor" && !IsBinarySensorDeviceClass(entity.deviceClass))
                breach(EntityKey::deviceClass, "device_class \"" + entity.deviceClass +
                                                   "\" is none of a binary_sensor's: " + ListText(binarySensorClasses));
        }
    }

    if (!entity.entityCategory.empty()) {
        if (entity.entityCategory != "diagnostic" && entity.entityCategory != "config")
            breach(EntityKey::entityCategory, "entity_category must be diagnostic or config");
        else if (entity.entityCategory == "config" && (component == "sensor" || component == "binary_sensor"))
            breach(EntityKey::entityCategory,
                   "entity_category config is for writable elements: Home Assistant refuses it on a " + component);
    }
    if (entity.precision >= 0 && !(component == "sensor" && entity.numeric))
        breach(EntityKey::precision, "precision is for read-only numbers; " +
                                         (component == "sensor" ? entity.name + " is not a number" : what));
    if (!entity.icon.empty() && !ValidIcon(entity.icon))
        breach(EntityKey::icon,
               "icon must be \"mdi:\" and a name of letters, digits and -, such as "
               "\"mdi:thermometer\"");
    return breaches;
}
