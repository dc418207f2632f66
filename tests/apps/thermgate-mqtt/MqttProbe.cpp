#include "MqttProbe.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace {

int InitialiseLibrary()
{
    static const int initialised = mosquitto_lib_init();
    return initialised;
}

}  // namespace

MqttProbe::MqttProbe()
{
    InitialiseLibrary();
    client = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* message) {
        MqttProbe& probe = *static_cast<MqttProbe*>(self);
        MqttMessage copy;
        copy.topic = message->topic;
        if (message->payload)
            copy.payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
        copy.retained = message->retain;
        copy.arrived = std::chrono::steady_clock::now();
        {
            MutexLock guard(probe.lock);
            probe.messages.push_back(std::move(copy));
        }
        probe.changed.notify_all();
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto*, void* self, int, int, const int*) {
        MqttProbe& probe = *static_cast<MqttProbe*>(self);
        {
            MutexLock guard(probe.lock);
            probe.subscribed = true;
        }
        probe.changed.notify_all();
    });
    mosquitto_publish_callback_set(client, [](mosquitto*, void* self, int id) {
        MqttProbe& probe = *static_cast<MqttProbe*>(self);
        {
            MutexLock guard(probe.lock);
            probe.acknowledged.push_back(id);
        }
        probe.changed.notify_all();
    });
}

MqttProbe::~MqttProbe()
{
    if (looping) {
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, false);
    }
    mosquitto_destroy(client);
}

bool MqttProbe::Connect(uint16_t port, int timeoutMs)
{
    if (!client || mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_subscribe(client, nullptr, "#", 1) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS)
        return false;
    looping = true;
    MutexLock guard(lock);
    return guard.WaitFor(changed, std::chrono::milliseconds(timeoutMs), [this]() REQUIRES(lock) { return subscribed; });
}

bool MqttProbe::Publish(const std::string& topic, const std::string& payload, bool retain, int timeoutMs)
{
    int id = 0;
    if (mosquitto_publish(client, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    MutexLock guard(lock);
    return guard.WaitFor(changed, std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(lock) {
        return std::find(acknowledged.begin(), acknowledged.end(), id) != acknowledged.end();
    });
}

bool MqttProbe::PublishMany(const std::string& topic, const std::string& payload, int count, int timeoutMs)
{
    std::set<int> waiting;
    size_t checked = 0;
    {
        MutexLock guard(lock);
        checked = acknowledged.size();
    }
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (mosquitto_publish(client, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false) !=
            MOSQ_ERR_SUCCESS)
            return false;
        waiting.insert(id);
    }
    MutexLock guard(lock);
    return guard.WaitFor(changed, std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(lock) {
        for (; checked < acknowledged.size(); ++checked)
            waiting.erase(acknowledged[checked]);
        return waiting.empty();
    });
}

int MqttProbe::WaitForMessage(const std::function<bool(const MqttMessage&)>& condition, size_t from, int timeoutMs)
{
    MutexLock guard(lock);
    int found = -1;
    size_t checked = from;
    guard.WaitFor(changed, std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(lock) {
        for (; checked < messages.size(); ++checked) {
            if (condition(messages[checked])) {
                found = static_cast<int>(checked);
                return true;
            }
        }
        return false;
    });
    return found;
}

bool MqttProbe::WaitFor(const std::string& topic, const char* payload, size_t from, int timeoutMs)
{
    return WaitForMessage(
               [&](const MqttMessage& message) {
                   return message.topic == topic && (!payload || message.payload == payload);
               },
               from, timeoutMs) >= 0;
}

std::vector<MqttMessage> MqttProbe::Messages() const
{
    MutexLock guard(lock);
    return messages;
}

size_t MqttProbe::Count() const
{
    MutexLock guard(lock);
    return messages.size();
}

std::string MqttProbe::Last(const std::string& topic) const
{
    MutexLock guard(lock);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->topic == topic)
            return it->payload;
    }
    return "";
}
