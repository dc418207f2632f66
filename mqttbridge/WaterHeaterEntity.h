#pragma once
// The hot water as Home Assistant's water heater: the store's temperature
// (SPEICHERISTTEMP, current) and its set point (EINSTELL_SPEICHERSOLLTEMP,
// target). Its modes are heat_pump and, where WW_ECO is configured, eco
// (WW_ECO on); there is no off: the unit's standby stops the heating too,
// and the climate's standby preset is that. The card has no step, so a
// target off the set point's grid is rounded to it, not refused.
#include "mqttbridge/ControllerEntity.h"

class WaterHeaterEntity : public ControllerEntity {
public:
    enum Slot : size_t { store = 0, target = 1, eco = 2 };

    WaterHeaterEntity(const BridgeConfig& config, uint16_t controller);

    nlohmann::ordered_json DiscoveryPayload(DiscoveryExtras extras) const override;

private:
    // {"mode":..,"target":..,"current":..}
    nlohmann::ordered_json State(const std::vector<uint16_t>& shown) const override;
    // {"ww_eco": "on"} where WW_ECO is configured.
    nlohmann::ordered_json Attributes(const std::vector<uint16_t>& shown) const override;
    bool PlanProperty(const std::string& property, const std::string& payload, SetPlan& plan) const override;
    bool HasEco() const { return PartCount() > eco; }
};
