#pragma once
// Today's energy: the pair <stem>_WH (0-999 Wh) and <stem>_KWH, one
// read-only sensor in kWh with three decimals, named by the stem. It is
// read as a total is, the kWh part on both sides of the Wh part, so that a
// Wh roll-over between the reads never tears the sum. The controller starts
// it anew at midnight: Home Assistant takes a fall to below 90 % of the
// last value for a new cycle of a total_increasing sensor (and only warns
// of smaller dips), so such a fall is published, a smaller one (a misread)
// is not.
#include "mqttbridge/CounterPairEntity.h"

class DayCounterEntity : public CounterPairEntity {
public:
    DayCounterEntity(const BridgeConfig& config, const ElementConfig& entry);
};
