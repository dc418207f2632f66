#pragma once
// The connection to the MQTT broker, on libmosquitto and its own network
// thread: connects, keeps reconnecting with back-off after a loss,
// subscribes again after every connect, and leaves the will ("offline",
// retained, on the status topic) with the broker.
//
//   MqttLink link(settings);
//   link.onConnected = [&] { ... };       // called on the network thread
//   link.onMessage = [&](topic, payload) { ... };
//   link.Start(error);
//   link.Publish("thermgate/home/status", "online", true);
//   link.Stop();                           // "offline", then a clean disconnect
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mqttbridge/Bridge.h"

struct mosquitto;
struct mosquitto_message;

struct MqttSettings {
    std::string host;
    int port = 1883;
    std::string clientId;
    std::string user;      // empty: no login
    std::string password;
    std::string caFile;    // set: TLS
    std::string willTopic; // gets "offline" when the connection is lost
    std::vector<std::string> subscriptions;
};

class MqttLink : public MessageSink {
public:
    explicit MqttLink(MqttSettings settings);
    ~MqttLink() override;
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Starts the network thread and the first connect (made in the
    // background, as every later one). False, with the reason, when the
    // settings cannot be used.
    bool Start(std::string& error);
    // Publishes "offline" on the will topic, disconnects and ends the thread.
    void Stop();

    void Publish(const std::string& topic, const std::string& payload, bool retain) override;

    std::function<void()> onConnected;
    std::function<void(const std::string& topic, const std::string& payload)> onMessage;

private:
    static void ConnectCallback(mosquitto* client, void* self, int code);
    static void DisconnectCallback(mosquitto* client, void* self, int code);
    static void MessageCallback(mosquitto* client, void* self, const mosquitto_message* message);

    const MqttSettings settings;
    mosquitto* client = nullptr;
    bool started = false;

    std::mutex stateLock;
    std::condition_variable stateChanged;
    bool connected = false;
};
