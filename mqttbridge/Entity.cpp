#include "mqttbridge/Entity.h"

#include "can/IdTexts.h"
#include "dictionary/ElsterTable.h"
#include "mqttbridge/CopEntity.h"
#include "mqttbridge/CounterPairEntity.h"
#include "mqttbridge/DayCounterEntity.h"
#include "mqttbridge/Payloads.h"
#include "mqttbridge/SingleElementEntity.h"

Entity::Entity(const BridgeConfig& bridgeConfig, const ElementConfig& element)
    : config(bridgeConfig)
    , entry(element)
    , valueTopic(::ValueTopic(bridgeConfig.gateway, element))
{}

std::string Entity::Label() const
{
    return IdText(entry.controller) + " " +
           (!entry.stem.empty() ? entry.stem : std::string(ElsterTable[entry.row].name));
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
    return entities;
}
