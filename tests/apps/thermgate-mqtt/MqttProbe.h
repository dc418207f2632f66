#pragma once
// The test's own MQTT client (libmosquitto): subscribes to everything on a
// broker the test started and keeps every message, so that a test can wait
// for the one it expects.
//
//   MqttProbe probe;
//   ASSERT_TRUE(probe.Connect(brokerPort));
//   ASSERT_TRUE(probe.WaitFor("thermgate/t/status", "online"));
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Mutex.h"

struct mosquitto;

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;  // delivered as the broker's retained message
    // When the probe had it: gaps between a topic's messages as the broker
    // passed them on.
    std::chrono::steady_clock::time_point arrived{};
};

class MqttProbe {
public:
    MqttProbe();
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    // Connects to 127.0.0.1:port and subscribes to "#"; true once the
    // broker confirmed the subscription.
    bool Connect(uint16_t port, int timeoutMs = 20000);
    // Publishes with QoS 1; true once the broker acknowledged it.
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false, int timeoutMs = 20000);
    // Publishes count times with QoS 1 without waiting in between; true once
    // the broker acknowledged them all.
    bool PublishMany(const std::string& topic, const std::string& payload, int count, int timeoutMs = 60000);

    // Waits until a message from position `from` on satisfies the condition;
    // its position, or -1 after the time.
    int WaitForMessage(const std::function<bool(const MqttMessage&)>& condition, size_t from = 0,
                       int timeoutMs = 30000);
    // A message on topic (with that payload, unless payload is null).
    bool WaitFor(const std::string& topic, const char* payload = nullptr, size_t from = 0, int timeoutMs = 30000);

    std::vector<MqttMessage> Messages() const;
    size_t Count() const;
    // The payload of the last message on topic; empty when none came.
    std::string Last(const std::string& topic) const;

private:
    mosquitto* client = nullptr;
    mutable Mutex lock;
    std::condition_variable changed;
    std::vector<MqttMessage> messages GUARDED_BY(lock);
    bool subscribed GUARDED_BY(lock) = false;
    std::vector<int> acknowledged GUARDED_BY(lock);  // message ids of publishes the broker confirmed
    bool looping = false;
};
