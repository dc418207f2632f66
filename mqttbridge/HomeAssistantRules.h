#pragma once
// What Home Assistant takes in the discovery config of an entity, as its
// documentation of the sensor, number, binary_sensor, switch and select
// entities lists it: the device classes of each, the units of each device
// class and the state classes that go with it.
//
// Home Assistant drops a discovery config it finds fault with (or keeps the
// entity but logs about it at every start and keeps no statistics), far from
// the file that caused it; `thermgate-mqtt --check-config` refuses the same
// things with the line to fix.
//
//   EntityDescription entity;
//   entity.component = "sensor"; entity.numeric = true; entity.name = "AUSSENTEMP";
//   entity.deviceClass = "temperature"; entity.unit = "C";
//   for (const RuleBreach& breach : HomeAssistantBreaches(entity)) ... breach.key, breach.message
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The state classes of a sensor, as bits of DeviceClassRule::stateClasses.
enum StateClassBits : unsigned {
    stateMeasurement = 1,
    stateTotal = 2,
    stateTotalIncreasing = 4,
    stateAll = stateMeasurement | stateTotal | stateTotalIncreasing,
};

enum class UnitRule {
    listed,      // one of units, never none
    none,        // no unit at all (an index, a pH value)
    optional,    // one of units, or none
    currency,    // a currency code of ISO 4217: three capital letters
    notNumeric,  // a sensor of dates, timestamps or options: values the bridge does not send
};

struct DeviceClassRule {
    const char* name;
    UnitRule unitRule;
    const char* units;      // ", " between them; as Home Assistant writes them, case and all
    unsigned stateClasses;  // StateClassBits a sensor of this class may have
    bool number;            // a number entity may have it too (every numeric class)
};

// The device class of a sensor (or, number true, of a number) by its name;
// nullptr when Home Assistant has none of that name.
const DeviceClassRule* FindDeviceClass(const std::string& name, bool number);

// Whether the unit is one of the rule's, exactly; the micro sign U+00B5 is
// taken for the Greek mu that Home Assistant writes (it converts the one to
// the other itself).
bool UnitAllowed(const DeviceClassRule& rule, const std::string& unit);

// The device classes of a binary_sensor and of a switch.
bool IsBinarySensorDeviceClass(const std::string& name);
bool IsSwitchDeviceClass(const std::string& name);

// "measurement", "total" or "total_increasing" as its bit; 0 for any other text.
unsigned StateClassBit(const std::string& name);

// What an element is to Home Assistant, and what its configuration gives.
struct EntityDescription {
    std::string component;  // sensor, binary_sensor, number, select or switch
    bool numeric = false;   // its values are numbers
    std::string name;       // the element's table name (or a counter's stem), for messages
    std::string unit;
    std::string deviceClass;
    bool deviceClassFromTable = false;  // the device class was not written but taken from the element table
    std::string stateClass;
    std::string entityCategory;
    std::string icon;
    int precision = -1;  // -1: not given
};

enum class EntityKey { unit, deviceClass, stateClass, entityCategory, icon, precision };

struct RuleBreach {
    EntityKey key;  // the key that is at fault (for the line of the file)
    std::string message;
};

// Everything in the description that Home Assistant would refuse.
std::vector<RuleBreach> HomeAssistantBreaches(const EntityDescription& entity);

// The keys of an MQTT sensor's discovery config as Home Assistant's MQTT
// sensor documentation lists them (the full names; "o" is the origin's
// abbreviation, the only one the bridge sends).
bool IsSensorConfigKey(const std::string& key);

// Everything in a whole sensor discovery config that Home Assistant would
// refuse or take otherwise than meant: a key it does not know, a missing
// state_topic, a precision or expiry that is no whole number of its range,
// and the rules above for its unit, device class and state class (a
// sensor with any of the three is taken as numeric). Each as a message
// naming the key.
std::vector<std::string> SensorConfigBreaches(const nlohmann::ordered_json& config);
