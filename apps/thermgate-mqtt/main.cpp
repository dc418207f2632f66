// thermgate-mqtt: the elements of the heating controllers in MQTT, with
// Home Assistant discovery and checked writes.
#include "apps/thermgate-mqtt/MqttLink.h"
#include "apps/thermgate-mqtt/RemoveAll.h"
#include "dictionary/ElsterTable.h"
#include "mqttbridge/Bridge.h"
#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/InitConfig.h"
#include "platform/Console.h"
#include "platform/HostName.h"
#include "platform/StopSignals.h"
#include "platform/SystemdNotify.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdio>

namespace {

constexpr int exitFailure = 1;

constexpr const char* defaultConfigPath = "/etc/thermgate/mqtt.toml";
// Where the package puts the example, every setting explained.
constexpr const char* exampleConfigPath = "/usr/share/doc/thermgate/mqtt.toml.example";

// One line as it is, whatever bytes it holds, with its line end.
void TellLine(ConsoleStream stream, Priority priority, const std::string& line)
{
    const std::string text = line + "\n";
    ConsoleWriteTo(stream, priority, text.data(), text.size());
}

// The bridge's lines, each at the priority the bridge gives it.
void BridgeLine(Priority priority, const std::string& line)
{
    TellLine(ConsoleStream::standardOutput, priority, line);
}

// The command line: what to do, with its settings.
struct Options {
    std::string configPath = defaultConfigPath;
    bool checkOnly = false;
    bool listCounters = false;
    bool init = false;
    std::string initServer = "127.0.0.1:5524";
    std::string initOutput;
    bool removeAll = false;
};

void AddOptions(CLI::App& app, Options& options)
{
    app.add_option("--config", options.configPath,
                   std::string("FILE of settings (TOML); default: ") + defaultConfigPath)
        ->type_name("FILE");
    app.add_flag("--check-config", options.checkOnly,
                 "check the file and the files it names, and exit: 0 when it is fine, 1 otherwise");
    app.add_flag("--list-counters", options.listCounters,
                 "list the energy counters of the element table (stem, kWh and MWh index), then the day "
                 "counters (stem, Wh and kWh index), and exit; a stem is configured as element = \"STEM\"");
    CLI::Option* initFlag =
        app.add_flag("--init", options.init,
                     "write a configuration of the elements the controllers answer, and exit: 0 when written, "
                     "1 when no controller answered, 2 when the file of -o cannot be written (it exists, or the "
                     "system's reason), 3 when the server cannot be reached");
    app.add_option("--server", options.initServer,
                   "HOST[:PORT] of the telegram server that --init asks; default: " + options.initServer)
        ->type_name("HOST[:PORT]")
        ->needs(initFlag)
        ->check([](const std::string& text) {
            std::string host;
            uint16_t port = 0;
            return ParseServerAddress(text, host, port) ? std::string() : "takes HOST[:PORT], such as localhost:5524";
        });
    app.add_option("-o", options.initOutput, "FILE for --init to write (never overwritten); default: standard output")
        ->type_name("FILE")
        ->needs(initFlag);
    initFlag->excludes("--check-config");
    CLI::Option* removeAllFlag = app.add_flag(
        "--remove-all", options.removeAll,
        "delete every retained message of the configured gateway from the broker (discovery configs, values, "
        "status), so that Home Assistant drops its entities, and exit");
    removeAllFlag->excludes("--check-config")->excludes(initFlag);
    app.set_version_flag("--version", std::string("thermgate-mqtt ") + THERMGATE_VERSION);
}

int ListCounters()
{
    // The table is the answer asked for, not a log: plain standard output.
    for (const std::vector<CounterPair>& pairs : {CounterPairs(), DayCounterPairs()}) {
        for (const CounterPair& pair : pairs)
            std::printf("%s  0x%04x  0x%04x\n", pair.stem.c_str(), ElsterTable[pair.kwhRow].index,
                        ElsterTable[pair.mwhRow].index);
    }
    return 0;
}

int WriteInitialConfig(const Options& options)
{
    InitRequest request;
    ParseServerAddress(options.initServer, request.serverHost, request.serverPort);
    request.output = options.initOutput;
    request.writer = std::string("thermgate-mqtt ") + THERMGATE_VERSION;
    request.gateway = HostName();
    return RunInit(request);
}

// Loads the file and tells its errors and warnings; false when it is unusable.
bool LoadConfig(const std::string& configPath, BridgeConfig& config)
{
    std::vector<std::string> messages;
    bool missing = false;
    if (!LoadBridgeConfig(configPath, HostName(), config, messages, &missing)) {
        for (const std::string& message : messages)
            TellLine(ConsoleStream::standardError, Priority::error, message);
        // The first start after the installation: show the two ways to a file.
        if (missing) {
            const std::string sudo = configPath.compare(0, 5, "/etc/") == 0 ? "sudo " : "";
            TellLine(ConsoleStream::standardError, Priority::note,
                     "write one from what the controllers answer with " + sudo + "thermgate-mqtt --init -o " +
                         configPath + ", or start from " + exampleConfigPath);
        }
        return false;
    }
    // Accepted, but worth a look: before the "fine" line or the start.
    for (const std::string& warning : ConfigWarningMessages(configPath, config))
        TellLine(ConsoleStream::standardError, Priority::warning, warning);
    return true;
}

// The broker's settings; false when the password file cannot be read.
bool MakeMqttSettings(const BridgeConfig& config, MqttSettings& mqtt)
{
    mqtt.host = config.mqttHost;
    mqtt.port = config.mqttPort;
    mqtt.clientId = config.clientId;
    mqtt.user = config.user;
    mqtt.caFile = config.caFile;
    mqtt.willTopic = BridgeStateTopic(config.gateway);
    mqtt.subscriptions = BridgeSubscriptions(config);
    std::string reason;
    if (!config.passwordFile.empty() && !ReadPasswordFile(config.passwordFile, mqtt.password, reason)) {
        TellLine(ConsoleStream::standardError, Priority::error, config.passwordFile + ": cannot be read: " + reason);
        return false;
    }
    return true;
}

// Runs the bridge until SIGTERM or SIGINT.
int RunBridge(const BridgeConfig& config, const MqttSettings& mqtt)
{
    MqttLink link(mqtt);
    std::string error;
    if (!link.Prepare(error)) {
        TellLine(ConsoleStream::standardError, Priority::error, "MQTT: " + error);
        return exitFailure;
    }
    // Blocked once nothing of the start can wait any more (until then a stop
    // signal ends the program at once), and before any thread starts, so
    // that every thread inherits it.
    InstallStopSignals();

    SystemdNotifier serviceManager;
    Bridge bridge(config, link, nullptr, BridgeLine);
    std::atomic<bool> readyTold{false};
    link.onConnected = [&] {
        bridge.BrokerConnected();
        if (!readyTold.exchange(true))
            serviceManager.Ready();
    };
    link.onFlaggedMessage = [&](const std::string& topic, const std::string& payload, bool retained) {
        bridge.MessageArrived(topic, payload, retained);
    };
    if (!link.Start(error)) {
        TellLine(ConsoleStream::standardError, Priority::error, "MQTT: " + error);
        return exitFailure;
    }
    ConsolePrint(Priority::note,
                 "thermgate-mqtt %s: telegram server %s:%u, MQTT broker %s:%u, %zu elements under thermgate/%s/\n",
                 THERMGATE_VERSION, config.serverHost.c_str(), config.serverPort, config.mqttHost.c_str(),
                 config.mqttPort, config.elements.size(), config.gateway.c_str());
    bridge.Start();

    WaitForStopSignal(-1);
    serviceManager.Stopping();
    bridge.Stop();
    ConsolePrint(Priority::note, "stopping after %ld requests to the telegram server\n", bridge.RequestCount());
    bridge.Ended();
    link.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    PrepareConsole();
    CLI::App app{"thermgate-mqtt: the heating controllers in MQTT and Home Assistant, through thermgate"};
    Options options;
    AddOptions(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    if (options.listCounters)
        return ListCounters();
    if (options.init)
        return WriteInitialConfig(options);
    BridgeConfig config;
    if (!LoadConfig(options.configPath, config))
        return exitFailure;
    if (options.checkOnly) {
        // The service checks its file before each start, into the journal.
        const std::string cops = config.cops.empty() ? "" : ", " + std::to_string(config.cops.size()) + " COPs";
        ConsolePrint(Priority::note, "%s: fine, %zu elements%s, topics under thermgate/%s/\n",
                     options.configPath.c_str(), config.elements.size(), cops.c_str(), config.gateway.c_str());
        return 0;
    }
    MqttSettings mqtt;
    if (!MakeMqttSettings(config, mqtt))
        return exitFailure;
    if (options.removeAll)
        return RemoveAllRetained(config, mqtt);
    return RunBridge(config, mqtt);
}
