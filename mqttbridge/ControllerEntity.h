#pragma once
// The common part of the entities made of several elements of one
// controller (a climate, a water heater): the elements' last values, one
// JSON state topic that the discovery config's templates read, and an
// attributes topic, both kept by the entity's ControlState as for any
// control: a set held for the write interval is shown on the state at
// once (the card does not jump back), with pending and in among the
// attributes beside the entity's own; a failed write puts the controller's
// values back with the reason.
//
// Its topics lie under "thermgate/<gateway>/<controller>/<kind>": "/state",
// "/attributes", "/<property>/set" per property, "/get" and "/result".
// Sets of several properties that wait together come as one command (see
// SetTopic); a set of another property while one is held joins the held
// command (the bridge's write side merges them), so both are written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mqttbridge/Entity.h"

class ControllerEntity : public Entity {
public:
    std::vector<SetTopic> SetTopics() const override;
    void AddReads(ElementReads& elementReads) override;
    std::string DiscoveryTopicName() const override;
    void Answered(const std::vector<ReadValues>& values, EntityOutput& out) override;
    void PublishStates(EntityOutput& out) const override;
    SetPlan PlanSet(const std::string& command) const override;
    std::string Holds(const SetPlan& plan) const override;
    void Written(const SetPlan& plan, EntityOutput& out) override;
    ControlState* Control() override { return &control; }

    const std::string& StateTopic() const { return control.StateTopic(); }
    const std::string& AttributesTopic() const { return control.AttributesTopic(); }

protected:
    // parts: the elements, in the order of the values; each one is
    // configured on the controller (see ControllerTables). properties: what
    // the entity takes sets of.
    ControllerEntity(const BridgeConfig& config, const char* kind, std::vector<const ElementConfig*> parts,
                     std::vector<std::string> properties);

    // The state payload and the entity's own attributes of the parts'
    // values (in the order of the parts).
    virtual nlohmann::ordered_json State(const std::vector<uint16_t>& shown) const = 0;
    virtual nlohmann::ordered_json Attributes(const std::vector<uint16_t>& shown) const = 0;

    // The keys every config of the kind carries: ids, name, availability,
    // device, origin, the attributes topic.
    nlohmann::ordered_json CommonConfig(const std::string& name, const DiscoveryExtras& extras) const;
    // The keys of a thermostat's mode, and of its target and current
    // temperature with their unit (Home Assistant's default is Fahrenheit),
    // all read from the one state topic.
    void AddModeKeys(nlohmann::ordered_json& object) const;
    void AddTemperatureKeys(nlohmann::ordered_json& object) const;

    const ElementConfig& Part(size_t part) const { return *parts[part]; }
    size_t PartCount() const { return parts.size(); }
    // The part's value as the plan would leave it.
    uint16_t ShownIn(const SetPlan& plan, size_t part) const;
    // The write of the part in the plan, in place of an earlier one of it.
    void AddWrite(SetPlan& plan, size_t part, uint16_t value, const std::string& text) const;
    // The set point's write of a temperature set, rounded to the part's
    // grid; false with the refusal in the plan when it is outside the
    // limits or no number.
    bool AddTemperature(SetPlan& plan, size_t part, const std::string& payload) const;
    // One set of a command: its write added to the plan, or false with the
    // refusal in it.
    virtual bool PlanProperty(const std::string& property, const std::string& payload, SetPlan& plan) const = 0;
    // The number of a temperature's value (unknown: null).
    nlohmann::ordered_json Temperature(size_t part, uint16_t raw) const;

private:
    // The values with the writes made.
    std::vector<uint16_t> ValuesWith(const std::vector<ElementWrite>& writes) const;
    // What the controller holds to the control, and what a held set shows
    // with the values read since.
    void ShowController(EntityOutput& out);

    const char* const kind;
    const std::vector<const ElementConfig*> parts;
    const std::vector<std::string> properties;
    bool known = false;
    std::vector<uint16_t> values;
    // Mutable for PublishStates: a broker connect publishes what it holds.
    mutable ControlState control;
};

// A template of the state topic's key: its value, or "None" for null, which
// Home Assistant takes for unknown (instead of refusing it).
std::string StateKeyTemplate(const char* key);
