#include "mqttbridge/SingleElementEntity.h"

#include <algorithm>

#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"
#include "mqttbridge/Payloads.h"

namespace {

std::string ValueText(const ElementConfig& entry, uint16_t raw)
{
    char text[ValueTextSize];
    FormatValue(text, ElsterTable[entry.row].type, raw);
    return text;
}

}  // namespace

SingleElementEntity::SingleElementEntity(const BridgeConfig& bridgeConfig, const ElementConfig& element)
    : Entity(bridgeConfig, element)
    , control(IsControl(element) ? std::make_unique<ControlState>(ValueTopic()) : nullptr)
{}

std::string SingleElementEntity::Shown(const std::string& controllerText) const
{
    if (ElsterTable[entry.row].type == et_mode)
        return ShownModeText(config.language, controllerText);
    return controllerText;
}

void SingleElementEntity::AddReads(ElementReads& elementReads)
{
    UseRead(elementReads.Add({entry.controller, ElsterTable[entry.row].index, -1, entry.intervalSeconds}));
}

nlohmann::ordered_json SingleElementEntity::DiscoveryPayload(DiscoveryExtras extras) const
{
    if (widened) {
        extras.widened = true;
        extras.min = widenedMin;
        extras.max = widenedMax;
    }
    return Entity::DiscoveryPayload(extras);
}

void SingleElementEntity::Answered(const std::vector<ReadValues>& values, EntityOutput& out)
{
    Store(values.at(0).value, out);
}

void SingleElementEntity::Store(uint16_t value, EntityOutput& out)
{
    AnswersAgain(out);
    known = true;
    raw = value;
    text = ValueText(entry, value);
    WidenIfOutside(value, out);
    out.PublishState(ValueTopic(), text);
    if (control)
        control->Controller(Shown(text), out);
}

void SingleElementEntity::WidenIfOutside(uint16_t value, EntityOutput& out)
{
    const uint8_t type = ElsterTable[entry.row].type;
    if (!entry.hasLimits || std::string(ComponentOf(entry)) != "number" || value == value_not_available)
        return;
    const double lowest = widened ? widenedMin : entry.min;
    const double highest = widened ? widenedMax : entry.max;
    const double number = NumericValue(type, value);
    if (number >= lowest && number <= highest)
        return;
    // Home Assistant drops a number's value outside its limits, so that
    // the entity would never show one.
    if (!widened)
        out.Log(Priority::warning, Label() + ": the value " + NumberText(number) + " lies outside min " +
                                       NumberText(entry.min) + " to max " + NumberText(entry.max) +
                                       ": announced with limits widened to hold it");
    widened = true;
    widenedMin = std::min(lowest, number);
    widenedMax = std::max(highest, number);
    out.ConfigChanged();
}

void SingleElementEntity::PublishStates(EntityOutput& out) const
{
    if (known)
        out.PublishState(ValueTopic(), text);
    if (control)
        control->Publish(out);
}

SetPlan SingleElementEntity::PlanSet(const std::string& payload) const
{
    // A select takes its options in either language.
    const bool mode = ElsterTable[entry.row].type == et_mode;
    const SetCheck check = CheckSetPayload(entry, mode ? ControllerModeText(payload) : payload);
    SetPlan plan;
    if (!check.ok) {
        plan.error = check.error;
        plan.kind = check.kind;
        return plan;
    }
    plan.ok = true;
    plan.writes.push_back({entry.controller, ElsterTable[entry.row].index, check.raw});
    plan.text = ValueText(entry, check.raw);
    plan.shown = Shown(plan.text);
    if (check.rounded)
        plan.note = "rounded to " + plan.text;
    return plan;
}

std::string SingleElementEntity::Holds(const SetPlan& plan) const
{
    if (known && plan.writes.size() == 1 && plan.writes[0].value == raw)
        return text;
    return "";
}

void SingleElementEntity::Written(const SetPlan& plan, EntityOutput& out)
{
    Store(plan.writes.at(0).value, out);
}
