#include "mqttbridge/CounterPairEntity.h"

#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"

CounterPairEntity::CounterPairEntity(const BridgeConfig& bridgeConfig, const ElementConfig& element)
    : Entity(bridgeConfig, element)
{}

void CounterPairEntity::AddReads(ElementReads& elementReads)
{
    UseRead(elementReads.Add({entry.controller, ElsterTable[entry.row].index,
                              static_cast<int>(ElsterTable[entry.mwhRow].index), entry.intervalSeconds}));
}

void CounterPairEntity::Answered(const std::vector<ReadValues>& values, EntityOutput& out)
{
    const uint16_t kwh = values.at(0).value;
    const uint16_t mwh = values.at(0).carry;
    const int16_t mwhValue = static_cast<int16_t>(mwh);
    const int16_t kwhValue = static_cast<int16_t>(kwh);
    const bool available = mwh != value_not_available && kwh != value_not_available && mwhValue >= 0 && kwhValue >= 0;
    const long long read = static_cast<long long>(mwhValue) * 1000 + kwhValue;
    AnswersAgain(out);
    if (!available) {
        out.PublishState(ValueTopic(), "not available");
        return;
    }
    if (known && read < total) {
        if (read * 2 >= total) {
            if (!decreaseTold)
                out.Log(Priority::warning, Label() + ": " + std::to_string(read) + " kWh is below the " +
                                               std::to_string(total) + " kWh published last: not published");
            decreaseTold = true;
            return;
        }
        out.Log(Priority::warning, Label() + ": " + std::to_string(read) + " kWh after " + std::to_string(total) +
                                       " kWh: taken as a reset of the counter");
    }
    known = true;
    total = read;
    text = std::to_string(read);
    decreaseTold = false;
    out.PublishState(ValueTopic(), text);
}

void CounterPairEntity::PublishStates(EntityOutput& out) const
{
    if (known)
        out.PublishState(ValueTopic(), text);
}

std::string CounterPairEntity::Holds(const SetPlan&) const
{
    return "";
}

void CounterPairEntity::Written(const SetPlan&, EntityOutput&)
{}
