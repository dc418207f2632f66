#pragma once
// The connection to the MQTT broker, on libmosquitto and its own network
// thread: connects, keeps reconnecting with back-off after a loss,
// subscribes again after every connect, and keeps the state of the
// program on its will topic (retained): "online" at every connect,
// "offline" at a clean end, and "offline" as the will the broker publishes
// when the connection is lost without one.
//
//   MqttLink link(settings);
//   link.onConnected = [&] { ... };       // called on the network thread
//   link.onMessage = [&](topic, payload) { ... };
//   link.Start(error);                     // each connect: "online"
//   link.Publish("thermgate/home/status", "online", true);
//   link.Stop();                           // "offline", then a clean disconnect
//
// A link without a will topic leaves no will and publishes no state
// (thermgate-mqtt --remove-all, which must not leave a state behind).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mqttbridge/Bridge.h"
#include "platform/Mutex.h"

struct mosquitto;
struct mosquitto_message;

struct MqttSettings {
    std::string host;
    int port = 1883;
    std::string clientId;
    std::string user;  // empty: no login
    std::string password;
    std::string caFile;     // set: TLS
    std::string willTopic;  // "online" at each connect, "offline" at the end and as the will; empty: none
    std::vector<std::string> subscriptions;
};

class MqttLink : public MessageSink {
public:
    explicit MqttLink(MqttSettings settings);
    ~MqttLink() override;
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Takes the settings and begins the first connect: the steps that may
    // wait on the system (the broker's name looked up, the certificate file
    // checked), made before any thread exists, while a stop signal still
    // ends the program at once. False, with the reason, when the settings
    // cannot be used.
    bool Prepare(std::string& error);
    // Prepares, unless that was done, and starts the network thread, which
    // makes every later connect in the background. False, with the reason,
    // when the settings cannot be used.
    bool Start(std::string& error);
    // Publishes "offline" on the will topic, disconnects and ends the thread.
    // The will stays unused: the broker drops it at a clean disconnect.
    void Stop();

    void Publish(const std::string& topic, const std::string& payload, bool retain) override;

    // Waits until the link is connected and the broker confirmed every
    // subscription of this connection; false when that did not happen in
    // the time.
    bool WaitForSubscriptions(std::chrono::milliseconds timeout);
    // Publishes as Publish does and notes the message for WaitForDelivery;
    // false when it could not even be queued.
    bool PublishTracked(const std::string& topic, const std::string& payload, bool retain);
    // Waits until the broker acknowledged every tracked publish; false when
    // some are still open after the time (their number in openCount).
    bool WaitForDelivery(std::chrono::milliseconds timeout, size_t& openCount);

    std::function<void()> onConnected;
    std::function<void(const std::string& topic, const std::string& payload)> onMessage;
    // As onMessage, with the retained flag: set on what the broker kept and
    // hands out on subscribing. Called instead of onMessage when set.
    std::function<void(const std::string& topic, const std::string& payload, bool retained)> onFlaggedMessage;

private:
    static void ConnectCallback(mosquitto* client, void* self, int code);
    static void DisconnectCallback(mosquitto* client, void* self, int code);
    static void MessageCallback(mosquitto* client, void* self, const mosquitto_message* message);
    static void SubscribeCallback(mosquitto* client, void* self, int id, int count, const int* granted);
    static void PublishCallback(mosquitto* client, void* self, int id);

    const MqttSettings settings;
    mosquitto* client = nullptr;
    bool prepared = false;
    bool started = false;

    Mutex stateLock;
    std::condition_variable stateChanged;
    bool connected GUARDED_BY(stateLock) = false;
    // This connection's unconfirmed subscribes by message id.
    std::map<int, std::string> pendingSubscriptions GUARDED_BY(stateLock);
    // Tracked publishes: the ids not yet acknowledged, and acknowledgements
    // that came before PublishTracked could note its id. Nothing is kept
    // until the first tracked publish, so that the bridge's own stream of
    // publishes leaves nothing behind.
    bool tracking GUARDED_BY(stateLock) = false;
    std::set<int> unacknowledged GUARDED_BY(stateLock);
    std::set<int> earlyAcknowledged GUARDED_BY(stateLock);
};
