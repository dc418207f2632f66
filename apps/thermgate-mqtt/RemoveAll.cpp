#include "apps/thermgate-mqtt/RemoveAll.h"

#include "can/SafeText.h"
#include "mqttbridge/Discovery.h"
#include "platform/Console.h"
#include "platform/Mutex.h"
#include "platform/StopSignals.h"

#include <chrono>
#include <map>
#include <string>

namespace {

constexpr int exitFailure = 1;

// How long the broker may take to accept the connection and the
// subscriptions.
constexpr auto connectWait = std::chrono::seconds(10);
// The broker hands out its retained messages right after confirming a
// subscription; this is ample for them all to arrive.
constexpr auto collectTime = std::chrono::seconds(2);
// How long the broker may take to confirm the deletions.
constexpr auto deliveryWait = std::chrono::seconds(30);

// The retained messages seen so far: topic to its last payload.
class RetainedMessages {
public:
    void Add(const std::string& topic, const std::string& payload)
    {
        MutexLock guard(lock);
        messages[topic] = payload;
    }
    std::map<std::string, std::string> Take()
    {
        MutexLock guard(lock);
        return std::move(messages);
    }

private:
    Mutex lock;
    std::map<std::string, std::string> messages GUARDED_BY(lock);
};

}  // namespace

int RemoveAllRetained(const BridgeConfig& config, MqttSettings settings)
{
    // Its own client id: taking the bridge's would throw a running bridge
    // off the broker.
    settings.clientId += "-remove-all";
    // No will and no state: an "online" or "offline" left on the bridge's
    // state topic would keep the gateway on the broker.
    settings.willTopic.clear();
    settings.subscriptions = {DiscoveryWildcard(config), TopicBase(config.gateway) + "#"};

    // Blocked before the link's thread starts, so that it inherits the block.
    InstallStopSignals();
    RetainedMessages retained;
    MqttLink link(settings);
    link.onFlaggedMessage = [&](const std::string& topic, const std::string& payload, bool isRetained) {
        // Only what the broker keeps; something published live meanwhile
        // is no leftover. An empty payload is a deletion already.
        if (isRetained && !payload.empty())
            retained.Add(topic, payload);
    };
    std::string error;
    if (!link.Start(error)) {
        ConsolePrintTo(ConsoleStream::standardError, Priority::error, "MQTT: %s\n", error.c_str());
        return exitFailure;
    }
    if (!link.WaitForSubscriptions(connectWait)) {
        ConsolePrintTo(ConsoleStream::standardError, Priority::error,
                       "MQTT broker %s:%d not reached within %lld s; nothing removed\n", settings.host.c_str(),
                       settings.port, static_cast<long long>(connectWait.count()));
        link.Stop();
        return exitFailure;
    }

    // The retained messages come on the network thread; this one waits out
    // the time, or a stop signal that ends it before anything is deleted.
    if (WaitForStopSignal(static_cast<int>(std::chrono::milliseconds(collectTime).count()))) {
        link.Stop();
        ConsolePrintTo(ConsoleStream::standardError, Priority::error, "stopped; nothing removed\n");
        return exitFailure;
    }

    const std::map<std::string, std::string> found = retained.Take();
    size_t refused = 0;
    for (const auto& message : found) {
        if (!link.PublishTracked(message.first, "", true))
            ++refused;
    }
    size_t open = 0;
    const bool delivered = link.WaitForDelivery(deliveryWait, open);
    link.Stop();
    if (refused > 0 || !delivered) {
        ConsolePrintTo(ConsoleStream::standardError, Priority::error,
                       "the MQTT broker confirmed %zu of %zu deletions of gateway %s\n", found.size() - refused - open,
                       found.size(), config.gateway.c_str());
        return exitFailure;
    }
    for (const auto& message : found)
        ConsolePrint(Priority::note, "removed %s\n", SafeText(message.first).c_str());
    ConsolePrint(Priority::note, "removed %zu retained topics of gateway %s\n", found.size(), config.gateway.c_str());
    return 0;
}
