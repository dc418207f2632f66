#pragma once
// An entity is what Home Assistant shows: one discovery config, its state
// payloads, and the commands on its topics. It is built from one or more
// elements that the bridge reads (see ElementReads): it names those reads
// and is told what each gave. A set on its topic becomes element writes.
//
// The kinds: a single element (SingleElementEntity: sensor, number,
// select, switch, binary_sensor), a counter pair (CounterPairEntity: an
// energy total), a day counter pair (DayCounterEntity: today's energy), a
// COP (CopEntity: heat over electricity of several pairs), a climate
// (ClimateEntity) and a water heater (WaterHeaterEntity). MakeEntities
// builds them from the configuration. An entity that a set changes shows a
// held set at once through its ControlState, whatever its kind.
//
// Entities are plain state: the publisher calls them with its lock held.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/ControlState.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/ElementReads.h"
#include "mqttbridge/SetPlan.h"
#include "platform/Console.h"

// Where an entity's states and lines go: the publisher.
class EntityOutput {
public:
    virtual ~EntityOutput() = default;
    // A retained state.
    virtual void PublishState(const std::string& topic, const std::string& payload) = 0;
    virtual void Log(Priority priority, const std::string& line) = 0;
    // The entity's discovery config changed: published again (when the
    // configs are out).
    virtual void ConfigChanged() = 0;
};

// A topic on which the entity takes sets, and the property of it that they
// set ("" for an entity of one value). A set on it reaches PlanSet as
// CommandPayload(property, payload); sets of several properties that wait
// together are one command (see MergeCommandPayload), so that the last set
// of one property does not replace another's.
struct SetTopic {
    std::string topic;
    std::string property;
};
// "<property> <bytes>\n<payload>" (a payload may hold any byte), or the
// payload alone for property "".
std::string CommandPayload(const std::string& property, const std::string& payload);
// The command with the property's set in place of an earlier one of it, or
// after the others.
std::string MergeCommandPayload(const std::string& command, const std::string& property, const std::string& payload);
// The earlier command with each set of the later one merged into it (see
// MergeCommandPayload): commands of an entity that has properties.
std::string MergeCommands(const std::string& earlier, const std::string& later);
// The properties and payloads of a command, in order; a command that is no
// such list is one payload of property "".
std::vector<std::pair<std::string, std::string>> SplitCommandPayload(const std::string& command);

class Entity {
public:
    Entity(const BridgeConfig& config, const ElementConfig& entry);
    virtual ~Entity() = default;
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    const ElementConfig& Entry() const { return entry; }
    uint16_t Controller() const { return entry.controller; }
    // "thermgate/<gateway>/<controller>/<ELEMENT>": its state, and the
    // "/set", "/get" and "/result" topics beside it.
    const std::string& ValueTopic() const { return valueTopic; }
    // "0x180 AUSSENTEMP", for the log.
    const std::string& Label() const { return label; }
    // Where it takes sets: "<ValueTopic>/set".
    virtual std::vector<SetTopic> SetTopics() const;

    // The reads it is built from, in the order its Answered takes them.
    const std::vector<size_t>& Reads() const { return reads; }
    void UseRead(size_t read) { reads.push_back(read); }
    // The elements it reads, added to the reading side.
    virtual void AddReads(ElementReads& elementReads) = 0;

    virtual std::string DiscoveryTopicName() const;
    virtual nlohmann::ordered_json DiscoveryPayload(DiscoveryExtras extras) const;

    // All its reads answered (values in the order of Reads()).
    virtual void Answered(const std::vector<ReadValues>& values, EntityOutput& out) = 0;
    // A read of it failed: logged once per change of the kind of failure.
    // The text of the failure, for the last error.
    std::string Failed(RequestResult result, EntityOutput& out);
    // Its last states again (at a broker connect, or after a refused set so
    // that a control shows what the controller holds).
    virtual void PublishStates(EntityOutput& out) const = 0;

    // A set's payload as element writes, or a refusal.
    virtual SetPlan PlanSet(const std::string& payload) const;
    // The value's text when the controller holds what the plan writes
    // already (nothing to write); empty otherwise.
    virtual std::string Holds(const SetPlan& plan) const = 0;
    // The plan was written and confirmed: the controller holds it now.
    virtual void Written(const SetPlan& plan, EntityOutput& out) = 0;
    // The state shown beside what the controller holds, of an entity that
    // a set can change (see ControlState); nullptr when it shows only what
    // it reads.
    virtual ControlState* Control() { return nullptr; }

protected:
    // An entity of several elements: its own topic and label; entry is the
    // element it belongs with (its controller).
    Entity(const BridgeConfig& config, const ElementConfig& entry, std::string topic, std::string label);

    // A read answered after failures: told once.
    void AnswersAgain(EntityOutput& out);

    const BridgeConfig& config;
    const ElementConfig& entry;

private:
    const std::string valueTopic;
    const std::string label;
    std::vector<size_t> reads;
    RequestResult lastResult = RequestResult::answered;
    long failures = 0;
};

// One entity per configured element, in the configuration's order, then
// one per COP, the climates and water heaters of the [[controller]] tables.
std::vector<std::unique_ptr<Entity>> MakeEntities(const BridgeConfig& config);
