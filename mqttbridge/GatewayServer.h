#pragma once
// The telegram server as the bridge and --init reach it: a ServerPort over
// one GatewayClient.
#include <string>

#include "mqttbridge/Bridge.h"
#include "telegramclient/GatewayClient.h"

class GatewayServer : public ServerPort {
public:
    explicit GatewayServer(ClientSettings settings);
    bool Connect() override;
    void Disconnect() override;
    RequestResult Read(uint16_t controller, uint16_t index, uint16_t& value) override;
    RequestResult Write(uint16_t controller, uint16_t index, uint16_t value) override;
    RequestResult Identify(uint16_t& value) override;
    std::string LastError() const override;
    void Wake() override;

private:
    GatewayClient client;
};
