// thermgate-mqtt: the elements of the heating controllers in MQTT, with
// Home Assistant discovery and checked writes.
#include "apps/thermgate-mqtt/MqttLink.h"
#include "mqttbridge/Bridge.h"
#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/Discovery.h"
#include "platform/Console.h"
#include "platform/HostName.h"
#include "platform/StopSignals.h"
#include "platform/SystemdNotify.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

constexpr int exitFailure = 1;

// The first line of the password file, without its line end.
bool ReadPassword(const std::string& path, std::string& password)
{
    std::ifstream file(path);
    if (!file)
        return false;
    std::getline(file, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
        password.pop_back();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"thermgate-mqtt: the heating controllers in MQTT and Home Assistant, through thermgate"};
    std::string configPath = "/etc/thermgate/mqtt.toml";
    bool checkOnly = false;
    app.add_option("--config", configPath, "FILE of settings (TOML)")->capture_default_str();
    app.add_flag("--check-config", checkOnly, "check the file and exit: 0 when it is fine, 1 otherwise");
    app.set_version_flag("--version", std::string("thermgate-mqtt ") + THERMGATE_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }

    PrepareConsole();
    BridgeConfig config;
    std::vector<std::string> messages;
    if (!LoadBridgeConfig(configPath, HostName(), config, messages)) {
        for (const std::string& message : messages)
            std::cerr << message << "\n";
        return exitFailure;
    }
    if (checkOnly) {
        std::printf("%s: fine, %zu elements, topics under thermgate/%s/\n", configPath.c_str(),
                    config.elements.size(), config.gateway.c_str());
        return 0;
    }

    MqttSettings mqtt;
    mqtt.host = config.mqttHost;
    mqtt.port = config.mqttPort;
    mqtt.clientId = config.clientId;
    mqtt.user = config.user;
    mqtt.caFile = config.caFile;
    mqtt.willTopic = StatusTopic(config.gateway);
    mqtt.subscriptions = BridgeSubscriptions(config);
    if (!config.passwordFile.empty() && !ReadPassword(config.passwordFile, mqtt.password)) {
        std::cerr << config.passwordFile << ": cannot be read\n";
        return exitFailure;
    }

    // Blocked before any thread starts, so that every thread inherits it.
    InstallStopSignals();

    SystemdNotifier serviceManager;
    MqttLink link(mqtt);
    Bridge bridge(config, link);
    std::atomic<bool> readyTold{false};
    link.onConnected = [&] {
        bridge.BrokerConnected();
        if (!readyTold.exchange(true))
            serviceManager.Ready();
    };
    link.onMessage = [&](const std::string& topic, const std::string& payload) {
        bridge.MessageArrived(topic, payload);
    };
    std::string error;
    if (!link.Start(error)) {
        std::cerr << "MQTT: " << error << "\n";
        return exitFailure;
    }
    std::printf("thermgate-mqtt %s: telegram server %s:%u, MQTT broker %s:%u, %zu elements under thermgate/%s/\n",
                THERMGATE_VERSION, config.serverHost.c_str(), config.serverPort, config.mqttHost.c_str(),
                config.mqttPort, config.elements.size(), config.gateway.c_str());
    bridge.Start();

    WaitForStopSignal(-1);
    serviceManager.Stopping();
    bridge.Stop();
    std::printf("stopping after %ld requests to the telegram server\n", bridge.RequestCount());
    link.Stop();
    return 0;
}
