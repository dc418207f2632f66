#pragma once
// An entity of one element: a sensor, binary_sensor, number, select or
// switch by the element's type and whether it is writable (see
// ComponentOf). Its state is the value's text, published at every read,
// changed or not: Home Assistant's expiry starts again only when a
// message arrives. A number whose value lies outside its configured limits
// is announced with limits widened to hold it.
#include <memory>

#include "mqttbridge/Entity.h"

class SingleElementEntity : public Entity {
public:
    SingleElementEntity(const BridgeConfig& config, const ElementConfig& entry);

    void AddReads(ElementReads& elementReads) override;
    nlohmann::ordered_json DiscoveryPayload(DiscoveryExtras extras) const override;
    void Answered(const std::vector<ReadValues>& values, EntityOutput& out) override;
    void PublishStates(EntityOutput& out) const override;
    SetPlan PlanSet(const std::string& payload) const override;
    std::string Holds(const SetPlan& plan) const override;
    void Written(const SetPlan& plan, EntityOutput& out) override;
    ControlState* Control() override { return control.get(); }

private:
    // The controller's text as the control shows it.
    std::string Shown(const std::string& controllerText) const;

    void Store(uint16_t raw, EntityOutput& out);
    void WidenIfOutside(uint16_t raw, EntityOutput& out);

    bool known = false;  // a value was read
    uint16_t raw = 0;
    std::string text;
    bool widened = false;
    double widenedMin = 0;
    double widenedMax = 0;
    std::unique_ptr<ControlState> control;  // nullptr: not a control
};
