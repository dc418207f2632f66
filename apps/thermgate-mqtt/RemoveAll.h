#pragma once
// thermgate-mqtt --remove-all: takes one gateway off the broker for good.
// Every retained message of the gateway (its discovery configs, values,
// status and diagnostics) is collected and deleted with an empty retained
// message, so that Home Assistant drops its entities and devices. The
// bridge itself does not run, and nothing is left behind: the connection
// has no will and publishes no status.
//
//   return RemoveAllRetained(config, settings);   // the exit status
#include "apps/thermgate-mqtt/MqttLink.h"
#include "mqttbridge/BridgeConfig.h"

// settings: the broker connection as the bridge would make it (host, login,
// TLS); its will and subscriptions are replaced. 0 when everything found was
// deleted, 1 (with a message) when the broker was not reached or did not
// confirm the deletions in time.
int RemoveAllRetained(const BridgeConfig& config, MqttSettings settings);
