// The check of a whole sensor discovery config against Home Assistant's
// MQTT sensor documentation (see HomeAssistantRules.h).
#include "mqttbridge/HomeAssistantRules.h"

bool IsSensorConfigKey(const std::string& key)
{
    static const char* const keys[] = {
        "availability",
        "availability_mode",
        "availability_template",
        "availability_topic",
        "default_entity_id",
        "device",
        "device_class",
        "enabled_by_default",
        "encoding",
        "entity_category",
        "entity_picture",
        "expire_after",
        "force_update",
        "icon",
        "json_attributes_template",
        "json_attributes_topic",
        "last_reset_value_template",
        "name",
        "o",
        "object_id",
        "options",
        "origin",
        "payload_available",
        "payload_not_available",
        "platform",
        "qos",
        "state_class",
        "state_topic",
        "suggested_display_precision",
        "unique_id",
        "unit_of_measurement",
        "value_template",
    };
    for (const char* known : keys) {
        if (key == known)
            return true;
    }
    return false;
}

std::vector<std::string> SensorConfigBreaches(const nlohmann::ordered_json& config)
{
    std::vector<std::string> breaches;
    if (!config.is_object())
        return {"a discovery config is a JSON object"};
    for (const auto& item : config.items()) {
        if (!IsSensorConfigKey(item.key()))
            breaches.push_back(item.key() + " is no key of an MQTT sensor");
    }
    const auto text = [&](const char* key) {
        const auto found = config.find(key);
        if (found == config.end())
            return std::string();
        if (!found->is_string()) {
            breaches.push_back(std::string(key) + " must be a text");
            return std::string();
        }
        return found->get<std::string>();
    };
    const auto whole = [&](const char* key, long lowest, long highest) {
        const auto found = config.find(key);
        if (found == config.end())
            return -1L;
        if (!found->is_number_integer() || found->get<long>() < lowest || found->get<long>() > highest) {
            breaches.push_back(std::string(key) + " must be a whole number from " + std::to_string(lowest) + " to " +
                               std::to_string(highest));
            return -1L;
        }
        return found->get<long>();
    };
    if (text("state_topic").empty())
        breaches.push_back("state_topic is required");
    EntityDescription entity;
    entity.component = "sensor";
    entity.name = text("name");
    entity.unit = text("unit_of_measurement");
    entity.deviceClass = text("device_class");
    entity.stateClass = text("state_class");
    entity.entityCategory = text("entity_category");
    entity.icon = text("icon");
    entity.numeric = !entity.unit.empty() || !entity.deviceClass.empty() || !entity.stateClass.empty();
    entity.precision = static_cast<int>(whole("suggested_display_precision", 0, 15));
    // Home Assistant's own bound is far beyond; zero is refused.
    whole("expire_after", 1, 2147483647L);
    for (const RuleBreach& breach : HomeAssistantBreaches(entity))
        breaches.push_back(breach.message);
    return breaches;
}
