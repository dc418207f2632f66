#include "mqttbridge/GatewayServer.h"

#include <utility>

GatewayServer::GatewayServer(ClientSettings settings) : client(std::move(settings))
{}

bool GatewayServer::Connect()
{
    return client.Connect();
}

void GatewayServer::Disconnect()
{
    client.Disconnect();
}

RequestResult GatewayServer::Read(uint16_t controller, uint16_t index, uint16_t& value)
{
    return client.Read(controller, index, value);
}

RequestResult GatewayServer::Write(uint16_t controller, uint16_t index, uint16_t value)
{
    return client.Write(controller, index, value);
}

RequestResult GatewayServer::Identify(uint16_t& value)
{
    return client.Identify(value);
}

std::string GatewayServer::LastError() const
{
    return client.LastError();
}

void GatewayServer::Wake()
{
    client.Wake();
}
