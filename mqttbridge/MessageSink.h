#pragma once
// The two sides the bridge talks to, as it sees them: the MQTT broker
// (MessageSink; the program plugs in its broker connection) and the
// telegram server (ServerPort; a GatewayClient in the program, a stand-in
// where the bridge runs without a server: tests, fuzzing).
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Console.h"
#include "telegramclient/GatewayClient.h"

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Publishes at least once; may be called from any thread.
    virtual void Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
};

class ServerPort {
public:
    virtual ~ServerPort() = default;
    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;
    virtual RequestResult Read(uint16_t controller, uint16_t index, uint16_t& value) = 0;
    virtual RequestResult Write(uint16_t controller, uint16_t index, uint16_t value) = 0;
    // The identification query; a stand-in without one is refused.
    virtual RequestResult Identify(uint16_t& value)
    {
        (void)value;
        return RequestResult::refused;
    }
    // The reason of the last failure; text from the server may be in it.
    virtual std::string LastError() const = 0;
    // Ends the request under way at once, and every later one, as
    // cancelled: the bridge stops. Called from any thread; a stand-in whose
    // requests never wait needs none.
    virtual void Wake() {}
};

// Where the bridge's log lines go (made safe for a terminal before).
using LogFunction = std::function<void(Priority priority, const std::string& line)>;
