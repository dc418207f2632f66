#include "mqttbridge/ControllerEntity.h"

#include <utility>

#include "can/IdTexts.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"
#include "mqttbridge/ControllerDevice.h"
#include "mqttbridge/GridRounding.h"
#include "mqttbridge/Payloads.h"

ControllerEntity::ControllerEntity(const BridgeConfig& bridgeConfig, const char* entityKind,
                                   std::vector<const ElementConfig*> elements, std::vector<std::string> sets)
    : Entity(bridgeConfig, *elements.at(0),
             ControllerEntityTopic(bridgeConfig.gateway, elements[0]->controller, entityKind),
             IdText(elements[0]->controller) + " " + entityKind)
    , kind(entityKind)
    , parts(std::move(elements))
    , properties(std::move(sets))
    // Unknown until read: a set held before shows only what it sets.
    , values(parts.size(), value_not_available)
    , control(ValueTopic())
{}

std::vector<SetTopic> ControllerEntity::SetTopics() const
{
    std::vector<SetTopic> topics;
    for (const std::string& property : properties)
        topics.push_back({ValueTopic() + "/" + property + "/set", property});
    return topics;
}

void ControllerEntity::AddReads(ElementReads& elementReads)
{
    for (const ElementConfig* part : parts)
        UseRead(elementReads.Add({part->controller, ElsterTable[part->row].index, -1, part->intervalSeconds}));
}

std::string ControllerEntity::DiscoveryTopicName() const
{
    return ControllerEntityDiscoveryTopic(config, Controller(), kind);
}

nlohmann::ordered_json ControllerEntity::CommonConfig(const std::string& name, const DiscoveryExtras& extras) const
{
    nlohmann::ordered_json object;
    object["unique_id"] = ControllerEntityUniqueId(config, Controller(), kind);
    object["name"] = name;
    object["availability"] = EntityAvailability(config.gateway, Controller());
    object["availability_mode"] = "all";
    object["device"] = ControllerDeviceConfig(config, Controller(), extras.controllerSoftware);
    object["o"] = DiscoveryOrigin();
    object["json_attributes_topic"] = control.AttributesTopic();
    return object;
}

std::vector<uint16_t> ControllerEntity::ValuesWith(const std::vector<ElementWrite>& writes) const
{
    std::vector<uint16_t> with = values;
    for (const ElementWrite& write : writes) {
        for (size_t i = 0; i < parts.size(); ++i) {
            if (ElsterTable[parts[i]->row].index == write.index)
                with[i] = write.value;
        }
    }
    return with;
}

void ControllerEntity::ShowController(EntityOutput& out)
{
    nlohmann::ordered_json state = State(values);
    // What a set can change: the readings (the room's temperature) are no
    // value of the controller's settings.
    nlohmann::ordered_json held = state;
    held.erase("current");
    control.OwnAttributes(Attributes(values));
    if (control.Pending())
        control.HeldShows(JsonText(State(ValuesWith(control.PendingWrites()))));
    control.Controller(JsonText(state), held, out);
}

void ControllerEntity::Answered(const std::vector<ReadValues>& read, EntityOutput& out)
{
    AnswersAgain(out);
    for (size_t i = 0; i < values.size() && i < read.size(); ++i)
        values[i] = read[i].value;
    known = true;
    ShowController(out);
}

void ControllerEntity::PublishStates(EntityOutput& out) const
{
    control.Publish(out);
}

uint16_t ControllerEntity::ShownIn(const SetPlan& plan, size_t part) const
{
    const uint16_t index = ElsterTable[parts[part]->row].index;
    for (const ElementWrite& write : plan.writes) {
        if (write.index == index)
            return write.value;
    }
    return values[part];
}

void ControllerEntity::AddWrite(SetPlan& plan, size_t part, uint16_t value, const std::string& text) const
{
    const uint16_t index = ElsterTable[parts[part]->row].index;
    for (auto write = plan.writes.begin(); write != plan.writes.end(); ++write) {
        if (write->index == index) {
            plan.writes.erase(write);
            break;
        }
    }
    plan.writes.push_back({Controller(), index, value});
    plan.text += (plan.text.empty() ? "" : ", ") + text;
}

bool ControllerEntity::AddTemperature(SetPlan& plan, size_t part, const std::string& payload) const
{
    const RoundedSet set = RoundToGrid(Part(part), payload);
    if (!set.check.ok) {
        plan.error = set.check.error;
        plan.kind = set.check.kind;
        return false;
    }
    if (!set.rounded) {
        AddWrite(plan, part, set.check.raw, set.text);
        return true;
    }
    // The result's value tells the rounding, and so does the control's
    // last result.
    const std::string rounded = "rounded to " + set.text;
    AddWrite(plan, part, set.check.raw, rounded);
    plan.outcome += (plan.outcome.empty() ? "" : ", ") + rounded;
    return true;
}

SetPlan ControllerEntity::PlanSet(const std::string& command) const
{
    // Each set of the command in turn: a later one sees what the earlier
    // ones wrote. The first refusal refuses the whole command.
    SetPlan plan;
    plan.ok = true;
    for (const auto& set : SplitCommandPayload(command)) {
        if (!PlanProperty(set.first, set.second, plan)) {
            plan.ok = false;
            plan.writes.clear();
            plan.text.clear();
            plan.outcome.clear();
            return plan;
        }
    }
    plan.shown = JsonText(State(ValuesWith(plan.writes)));
    return plan;
}

nlohmann::ordered_json ControllerEntity::Temperature(size_t part, uint16_t raw) const
{
    if (raw == value_not_available)
        return nullptr;
    return NumericValue(ElsterTable[parts[part]->row].type, raw);
}

std::string ControllerEntity::Holds(const SetPlan& plan) const
{
    if (!known)
        return "";
    for (const ElementWrite& write : plan.writes) {
        bool holds = false;
        for (size_t i = 0; i < parts.size(); ++i)
            holds = holds || (ElsterTable[parts[i]->row].index == write.index && values[i] == write.value);
        if (!holds)
            return "";
    }
    return plan.text;
}

void ControllerEntity::Written(const SetPlan& plan, EntityOutput& out)
{
    values = ValuesWith(plan.writes);
    ShowController(out);
}

void ControllerEntity::AddModeKeys(nlohmann::ordered_json& object) const
{
    object["mode_state_topic"] = StateTopic();
    object["mode_state_template"] = StateKeyTemplate("mode");
    object["mode_command_topic"] = ValueTopic() + "/mode/set";
}

void ControllerEntity::AddTemperatureKeys(nlohmann::ordered_json& object) const
{
    const std::string topic = ValueTopic();
    object["temperature_state_topic"] = StateTopic();
    object["temperature_state_template"] = StateKeyTemplate("target");
    object["temperature_command_topic"] = topic + "/temperature/set";
    object["current_temperature_topic"] = StateTopic();
    object["current_temperature_template"] = StateKeyTemplate("current");
    object["temperature_unit"] = "C";
}

std::string StateKeyTemplate(const char* key)
{
    const std::string value = std::string("value_json.") + key;
    return "{{ 'None' if " + value + " is none else " + value + " }}";
}
