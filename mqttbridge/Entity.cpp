#include "mqttbridge/Entity.h"

#include "can/IdTexts.h"
#include "dictionary/ElsterTable.h"
#include "mqttbridge/ClimateEntity.h"
#include "mqttbridge/ControllerDevice.h"
#include "mqttbridge/CounterPairEntity.h"
#include "mqttbridge/Payloads.h"
#include "mqttbridge/SingleElementEntity.h"
#include "mqttbridge/WaterHeaterEntity.h"

#include <utility>

std::string CommandPayload(const std::string& property, const std::string& payload)
{
    return property.empty() ? payload : property + "\n" + payload;
}

void SplitCommandPayload(const std::string& command, std::string& property, std::string& payload)
{
    const size_t end = command.find('\n');
    property = end == std::string::npos ? std::string() : command.substr(0, end);
    payload = end == std::string::npos ? command : command.substr(end + 1);
}

Entity::Entity(const BridgeConfig& bridgeConfig, const ElementConfig& element)
    : Entity(bridgeConfig, element, ::ValueTopic(bridgeConfig.gateway, element),
             IdText(element.controller) + " " +
                 (element.IsCounter() ? element.stem : std::string(ElsterTable[element.row].name)))
{}

Entity::Entity(const BridgeConfig& bridgeConfig, const ElementConfig& element, std::string topic, std::string name)
    : config(bridgeConfig)
    , entry(element)
    , valueTopic(std::move(topic))
    , label(std::move(name))
{}

std::vector<SetTopic> Entity::SetTopics() const
{
    return {{valueTopic + "/set", ""}};
}

std::string Entity::DiscoveryTopicName() const
{
    return DiscoveryTopic(config, entry);
}

nlohmann::ordered_json Entity::DiscoveryPayload(DiscoveryExtras extras) const
{
    return DiscoveryConfig(config, entry, extras);
}

std::string Entity::Failed(RequestResult result, EntityOutput& out)
{
    const std::string what =
        result == RequestResult::refused ? std::string("refused (negative reply)") : RequestResultText(result);
    ++failures;
    if (lastResult != result) {
        // Once per change: an element that no controller answers would
        // otherwise fill the log at every poll.
        out.Log(Priority::warning, Label() + ": " + what + " (" + std::to_string(failures) + " failed reads so far)");
        lastResult = result;
    }
    return "read " + Label() + ": " + what;
}

void Entity::AnswersAgain(EntityOutput& out)
{
    if (lastResult == RequestResult::answered)
        return;
    out.Log(Priority::note, Label() + ": answers again");
    lastResult = RequestResult::answered;
}

SetPlan Entity::PlanSet(const std::string& payload) const
{
    const SetCheck check = CheckSetPayload(entry, payload);
    SetPlan plan;
    plan.ok = check.ok;
    plan.error = check.error;
    plan.kind = check.kind;
    return plan;
}

std::vector<std::unique_ptr<Entity>> MakeEntities(const BridgeConfig& config)
{
    std::vector<std::unique_ptr<Entity>> entities;
    for (const ElementConfig& element : config.elements) {
        if (element.IsCounter())
            entities.push_back(std::make_unique<CounterPairEntity>(config, element));
        else
            entities.push_back(std::make_unique<SingleElementEntity>(config, element));
    }
    for (const ControllerConfig& controller : config.controllers) {
        if (MakesClimate(config, controller))
            entities.push_back(std::make_unique<ClimateEntity>(config, controller.id));
        if (MakesWaterHeater(config, controller))
            entities.push_back(std::make_unique<WaterHeaterEntity>(config, controller.id));
    }
    return entities;
}
