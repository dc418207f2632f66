#include "mqttbridge/CounterPairEntity.h"

#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"

#include <cstdio>

bool CounterSum(const ReadValues& values, long long& sum)
{
    const int16_t lower = static_cast<int16_t>(values.value);
    const int16_t carry = static_cast<int16_t>(values.carry);
    if (values.value == value_not_available || values.carry == value_not_available || lower < 0 || carry < 0)
        return false;
    sum = static_cast<long long>(carry) * 1000 + lower;
    return true;
}

CounterPairEntity::CounterPairEntity(const BridgeConfig& bridgeConfig, const ElementConfig& element)
    : CounterPairEntity(bridgeConfig, element, Counting{})
{}

CounterPairEntity::CounterPairEntity(const BridgeConfig& bridgeConfig, const ElementConfig& element,
                                     const Counting& kind)
    : Entity(bridgeConfig, element)
    , counting(kind)
{}

void CounterPairEntity::AddReads(ElementReads& elementReads)
{
    UseRead(elementReads.Add({entry.controller, ElsterTable[entry.row].index,
                              static_cast<int>(ElsterTable[entry.mwhRow].index), entry.intervalSeconds}));
}

std::string CounterPairEntity::KwhText(long long sum) const
{
    if (counting.unitsPerKwh == 1)
        return std::to_string(sum);
    char kwh[48];
    std::snprintf(kwh, sizeof kwh, "%lld.%03lld", sum / counting.unitsPerKwh, sum % counting.unitsPerKwh);
    return kwh;
}

void CounterPairEntity::Answered(const std::vector<ReadValues>& values, EntityOutput& out)
{
    long long read = 0;
    const bool available = CounterSum(values.at(0), read);
    AnswersAgain(out);
    if (!available) {
        out.PublishState(ValueTopic(), "not available");
        return;
    }
    if (known && read < total) {
        if (read * 10 >= total * counting.cycleBelowTenths) {
            if (!decreaseTold)
                out.Log(Priority::warning, Label() + ": " + KwhText(read) + " kWh is below the " + KwhText(total) +
                                               " kWh published last: not published");
            decreaseTold = true;
            return;
        }
        out.Log(Priority::warning,
                Label() + ": " + KwhText(read) + " kWh after " + KwhText(total) + " kWh: " + counting.newCycle);
    }
    known = true;
    total = read;
    text = KwhText(read);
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
