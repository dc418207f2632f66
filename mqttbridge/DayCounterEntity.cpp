#include "mqttbridge/DayCounterEntity.h"

namespace {

CounterPairEntity::Counting DayCounting()
{
    CounterPairEntity::Counting counting;
    counting.unitsPerKwh = 1000;
    counting.cycleBelowTenths = 9;
    counting.newCycle = "taken as the start of a new day";
    return counting;
}

}  // namespace

DayCounterEntity::DayCounterEntity(const BridgeConfig& bridgeConfig, const ElementConfig& element)
    : CounterPairEntity(bridgeConfig, element, DayCounting())
{}
