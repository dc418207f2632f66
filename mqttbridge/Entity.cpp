#include "mqttbridge/Entity.h"

#include "can/IdTexts.h"
#include "dictionary/ElsterTable.h"
#include "mqttbridge/CopEntity.h"
#include "mqttbridge/ClimateEntity.h"
#include "mqttbridge/ControllerDevice.h"
#include "mqttbridge/CounterPairEntity.h"
#include "mqttbridge/DayCounterEntity.h"
#include "mqttbridge/Payloads.h"
#include "mqttbridge/SingleElementEntity.h"
#include "mqttbridge/WaterHeaterEntity.h"

#include <utility>

std::string CommandPayload(const std::string& property, const std::string& payload)
{
    if (property.empty())
        return payload;
    return property + " " + std::to_string(payload.size()) + "\n" + payload;
}

std::vector<std::pair<std::string, std::string>> SplitCommandPayload(const std::string& command)
{
    std::vector<std::pair<std::string, std::string>> sets;
    size_t at = 0;
    while (at < command.size()) {
        const size_t space = command.find(' ', at);
        const size_t end = space == std::string::npos ? space : command.find('\n', space);
        const std::string bytes = end == std::string::npos ? "" : command.substr(space + 1, end - space - 1);
        if (space == at || bytes.empty() || bytes.find_first_not_of("0123456789") != std::string::npos ||
            bytes.size() > 6 || std::stoul(bytes) > command.size() - end - 1)
            return {{"", command}};
        const size_t length = std::stoul(bytes);
        sets.emplace_back(command.substr(at, space - at), command.substr(end + 1, length));
        at = end + 1 + length;
    }
    if (sets.empty())
        return {{"", command}};
    return sets;
}

std::string MergeCommandPayload(const std::string& command, const std::string& property, const std::string& payload)
{
    std::string merged;
    for (const auto& set : SplitCommandPayload(command)) {
        if (set.first != property && !set.first.empty())
            merged += CommandPayload(set.first, set.second);
    }
    return merged + CommandPayload(property, payload);
}

std::string MergeCommands(const std::string& earlier, const std::string& later)
{
    std::string merged = earlier;
    for (const auto& set : SplitCommandPayload(later))
        merged = MergeCommandPayload(merged, set.first, set.second);
    return merged;
}

Entity::Entity(const BridgeConfig& bridgeConfig, const ElementConfig& element)
    : Entity(bridgeConfig, element, ::ValueTopic(bridgeConfig.gateway, element),
             IdText(element.controller) + " " +
                 (!element.stem.empty() ? element.stem : std::string(ElsterTable[element.row].name)))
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
        if (element.IsDayCounter())
            entities.push_back(std::make_unique<DayCounterEntity>(config, element));
        else if (element.IsCounter())
            entities.push_back(std::make_unique<CounterPairEntity>(config, element));
        else
            entities.push_back(std::make_unique<SingleElementEntity>(config, element));
    }
    for (const ElementConfig& cop : config.cops)
        entities.push_back(std::make_unique<CopEntity>(config, cop));
    for (const ControllerConfig& controller : config.controllers) {
        if (MakesClimate(config, controller))
            entities.push_back(std::make_unique<ClimateEntity>(config, controller.id));
        if (MakesWaterHeater(config, controller))
            entities.push_back(std::make_unique<WaterHeaterEntity>(config, controller.id));
    }
    return entities;
}
