#pragma once
// A heating circuit as Home Assistant's climate: the room temperature
// (RAUMISTTEMP, current, where it is configured), the day and setback set points (RAUMSOLLTEMP_I,
// RAUMSOLLTEMP_NACHT) and the operating mode (PROGRAMMSCHALTER, which
// switches the whole unit). The target shown and set is the set point the
// mode heats to: the setback one in Absenkbetrieb, the day one otherwise.
//
// The controller's six modes as mode and preset:
//   Automatik     auto / none      Tagbetrieb    heat / comfort
//   Absenkbetrieb heat / eco       Warmwasser    off / none (hot water kept)
//   Bereitschaft  off / standby    Notbetrieb    heat / none
// Emergency operation is shown (controller_mode: Notbetrieb), never offered:
// it stays on the six-mode select. Back to the controller: mode auto,
// heat, off are Automatik, Tagbetrieb, Warmwasser; preset comfort, eco,
// standby are Tagbetrieb, Absenkbetrieb, Bereitschaft, and none the plain
// value of the mode shown. A mode outside the six is shown as unknown, its
// raw value in the attributes (controller_mode).
#include "mqttbridge/ControllerEntity.h"

class ClimateEntity : public ControllerEntity {
public:
    // The parts, in the order of climateElements, the room's last when it
    // is configured.
    enum Slot : size_t { day = 0, setback = 1, mode = 2, room = 3 };

    ClimateEntity(const BridgeConfig& config, uint16_t controller);

    nlohmann::ordered_json DiscoveryPayload(DiscoveryExtras extras) const override;

private:
    // {"mode":..,"preset":..,"target":..,"current":..}
    nlohmann::ordered_json State(const std::vector<uint16_t>& shown) const override;
    // {"controller_mode": "Automatik"}: the controller's own name of the
    // mode, or its raw value outside the six.
    nlohmann::ordered_json Attributes(const std::vector<uint16_t>& shown) const override;
    bool PlanProperty(const std::string& property, const std::string& payload, SetPlan& plan) const override;
    bool HasRoom() const { return PartCount() > room; }
    // The set point the mode heats to.
    static Slot TargetOf(uint16_t mode);
};
