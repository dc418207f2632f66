#pragma once
// Runs the MQTT bridge between a real broker (mosquitto on a free loopback
// port, a minimal configuration in the test's folder) and a real thermgate
// in simulation (on a port it picked), with the test's own MQTT client.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MqttProbe.h"
#include "support/BridgeElements.h"
#include "support/LoopbackSocket.h"
#include "support/ProgramUnderTest.h"

// The index of thermgate's read of the controller on a virtual adapter's
// wire ("t6807" + receiver and type + "FA" + index), -1 for any other line.
inline int ReadIndex(const std::string& line, uint16_t controller)
{
    char start[16];
    std::snprintf(start, sizeof start, "t6807%02X%02XFA", ((controller >> 7) << 4) | 1, controller & 0x7F);
    if (line.size() < 15 || line.compare(0, 11, start) != 0)
        return -1;
    return static_cast<int>(std::stoul(line.substr(11, 4), nullptr, 16));
}

struct CtlRun {
    int status = ProgramUnderTest::notStarted;
    std::string output;
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts mosquitto on brokerPort (a free one when 0); false when it does
    // not run.
    bool StartBroker();
    bool StopBroker();
    // Starts thermgate in simulation on port (0: it picks one, stored in
    // serverPort); false when it does not listen.
    bool StartServer(uint16_t port = 0);
    // Starts thermgate on port (0: it picks one) with the given words after
    // the port: other options and the device, e.g. {"simulation", <scan
    // table>} or {"--reply-timeout", "1000", <adapter address>}.
    bool StartServerOn(const std::vector<std::string>& words, uint16_t port = 0);
    bool StopServer();
    // Writes the bridge's configuration: the broker and server settings and
    // the given [[element]] tables; extra lines go before the tables, and
    // serverExtra ones into [server].
    std::string WriteConfig(const std::string& elements, const std::string& extra = "",
                            const std::string& serverExtra = "");
    // Starts the bridge with that file; false when it does not reach the broker.
    bool StartBridge(const std::string& configPath);
    // Starts broker, server, probe and bridge with the standard elements.
    bool StartAll(const std::string& extra = "");

    // thermgatectl against the server, to its end.
    CtlRun Ctl(std::vector<std::string> args);
    // The value text thermgatectl reads for the element.
    std::string CtlValue(const std::string& controller, const std::string& element);

    // The standard elements: a read-only temperature, a writable number, a
    // writable mode, and a disabled read-only number.
    static const std::string standardElements;

    std::filesystem::path folder;
    uint16_t brokerPort = 0;
    uint16_t serverPort = 0;
    std::unique_ptr<ProgramUnderTest> broker;
    std::unique_ptr<ProgramUnderTest> server;
    std::unique_ptr<ProgramUnderTest> bridge;
    std::unique_ptr<MqttProbe> probe;
};
