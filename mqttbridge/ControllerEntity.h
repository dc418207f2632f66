#pragma once
// The common part of the entities made of several elements of one
// controller (a climate, a water heater): the elements' last values, one
// JSON state topic that the discovery config's templates read, an
// attributes topic, and the writes of a held set shown at once.
//
// Its topics lie under "thermgate/<gateway>/<controller>/<kind>": "/state",
// "/attributes", "/<property>/set" per property, "/get" and "/result".
//
// A set that waits for the write interval is shown on the state topic at
// once (the card does not jump back), and a later set of another property
// in that time is written together with it: the held writes are kept until
// they are written, overtaken or failed. Sets of several properties that
// wait for the worker together come as one command (see SetTopic).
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
    std::string Holds(const SetPlan& plan) const override;
    void Written(const SetPlan& plan, EntityOutput& out) override;
    void Held(const SetPlan& plan) override;
    void Settled(EntityOutput& out) override;
    SetPlan PlanSet(const std::string& command) const override { return PlanCommand(command); }

    const std::string& StateTopic() const { return stateTopic; }
    const std::string& AttributesTopic() const { return attributesTopic; }
    // The state and attributes payloads of the values known now.
    virtual nlohmann::ordered_json State() const = 0;
    virtual nlohmann::ordered_json Attributes() const = 0;

protected:
    // parts: the elements, in the order of the values; each one is
    // configured on the controller (see ControllerTables). properties: what
    // the entity takes sets of.
    ControllerEntity(const BridgeConfig& config, const char* kind, std::vector<const ElementConfig*> parts,
                     std::vector<std::string> properties);

    // The keys every config of the kind carries: ids, name, availability,
    // device, origin, the attributes topic.
    nlohmann::ordered_json CommonConfig(const std::string& name, const DiscoveryExtras& extras) const;

    const ElementConfig& Part(size_t part) const { return *parts[part]; }
    size_t PartCount() const { return parts.size(); }
    bool Known() const { return known; }
    // The part's value as shown: a held write of it, else the one read.
    uint16_t Shown(size_t part) const;
    // A command's plan: the held writes to begin with (so that a plan
    // writes them too), then a write per set of the command.
    SetPlan StartPlan() const;
    // The write of the part in the plan, in place of an earlier one of it.
    void AddWrite(SetPlan& plan, size_t part, uint16_t value, const std::string& text) const;
    // The part's value as the plan would leave it.
    uint16_t ShownIn(const SetPlan& plan, size_t part) const;
    // The plan of each set of the command in turn (a later set sees what the
    // earlier ones wrote); the first refusal refuses the whole command.
    SetPlan PlanCommand(const std::string& command) const;
    // One set of a command: its write added to the plan, or false with the
    // refusal in it.
    virtual bool PlanProperty(const std::string& property, const std::string& payload, SetPlan& plan) const = 0;
    // The number the part shows (unknown: null).
    nlohmann::ordered_json Temperature(size_t part) const;

private:
    const char* const kind;
    const std::vector<const ElementConfig*> parts;
    const std::vector<std::string> properties;
    const std::string stateTopic;
    const std::string attributesTopic;
    bool known = false;
    std::vector<uint16_t> values;
    std::vector<ElementWrite> held;
};

// A template of the state topic's key: its value, or "None" for null, which
// Home Assistant takes for unknown (instead of refusing it).
std::string StateKeyTemplate(const char* key);
