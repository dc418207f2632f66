#include "apps/thermgate-mqtt/MqttLink.h"

#include "can/SafeText.h"
#include "platform/Console.h"

#include <mosquitto.h>

#include <chrono>
#include <exception>
#include <map>
#include <utility>

namespace {

// libmosquitto is set up once per process and never torn down, as the
// library asks (its clean-up is not safe while any client exists).
void InitialiseLibrary()
{
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

// A clean disconnect waits this long for the broker's side.
constexpr auto disconnectWait = std::chrono::seconds(5);

void ReportFailure(const char* what, const char* failure) noexcept
{
    try {
        ConsolePrint(Priority::warning, "handling %s failed: %s; going on\n", what, SafeText(failure).c_str());
    } catch (...) {
        // Nothing is left to tell it with.
    }
}

// The callbacks run inside libmosquitto, a C library that an exception must
// not pass through: a failure is reported and the network thread goes on.
template <typename Work>
void Guarded(const char* what, Work&& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        ReportFailure(what, error.what());
    } catch (...) {
        ReportFailure(what, "unknown exception");
    }
}

}  // namespace

MqttLink::MqttLink(MqttSettings linkSettings) : settings(std::move(linkSettings))
{
    InitialiseLibrary();
    client = mosquitto_new(settings.clientId.c_str(), true, this);
}

MqttLink::~MqttLink()
{
    Stop();
    if (client)
        mosquitto_destroy(client);
}

bool MqttLink::Prepare(std::string& error)
{
    if (prepared)
        return true;
    if (!client) {
        error = "no MQTT client could be made";
        return false;
    }
    mosquitto_connect_callback_set(client, &MqttLink::ConnectCallback);
    mosquitto_disconnect_callback_set(client, &MqttLink::DisconnectCallback);
    mosquitto_message_callback_set(client, &MqttLink::MessageCallback);
    mosquitto_subscribe_callback_set(client, &MqttLink::SubscribeCallback);
    mosquitto_publish_callback_set(client, &MqttLink::PublishCallback);
    // Reconnects after a loss: 1 s, growing to 30 s.
    mosquitto_reconnect_delay_set(client, 1, 30, true);
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings.willTopic.empty())
        rc = mosquitto_will_set(client, settings.willTopic.c_str(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !settings.user.empty())
        rc = mosquitto_username_pw_set(client, settings.user.c_str(),
                                       settings.password.empty() ? nullptr : settings.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && !settings.caFile.empty())
        rc = mosquitto_tls_set(client, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = mosquitto_strerror(rc);
        return false;
    }
    // A broker that is not there yet is no error: the network thread keeps
    // trying.
    rc = mosquitto_connect_async(client, settings.host.c_str(), settings.port, 30);
    if (rc != MOSQ_ERR_SUCCESS)
        ConsolePrint(Priority::warning, "MQTT broker %s:%d: %s; trying again\n", settings.host.c_str(), settings.port,
                     rc == MOSQ_ERR_ERRNO ? "cannot connect" : mosquitto_strerror(rc));
    prepared = true;
    return true;
}

bool MqttLink::Start(std::string& error)
{
    if (!Prepare(error))
        return false;
    const int rc = mosquitto_loop_start(client);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = mosquitto_strerror(rc);
        return false;
    }
    started = true;
    return true;
}

void MqttLink::Stop()
{
    if (!started)
        return;
    started = false;
    bool wasConnected = false;
    {
        MutexLock lock(stateLock);
        wasConnected = connected;
    }
    if (wasConnected && !settings.willTopic.empty()) {
        // The will is only for a lost connection; a clean end says so itself,
        // and waits for the broker to confirm it before it disconnects: a
        // socket closed with the broker's acknowledgements still unread is
        // reset, and the broker then loses what it had not read yet (this
        // message, and those published just before it on this connection).
        size_t open = 0;
        if (PublishTracked(settings.willTopic, "offline", true))
            WaitForDelivery(disconnectWait, open);
    }
    mosquitto_disconnect(client);
    if (wasConnected) {
        MutexLock lock(stateLock);
        lock.WaitFor(stateChanged, disconnectWait, [this]() REQUIRES(stateLock) { return !connected; });
    }
    mosquitto_loop_stop(client, false);
}

void MqttLink::Publish(const std::string& topic, const std::string& payload, bool retain)
{
    // Without a connection the message is dropped: every connect publishes
    // the status, the discovery and the last values again.
    mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

bool MqttLink::WaitForSubscriptions(std::chrono::milliseconds timeout)
{
    MutexLock lock(stateLock);
    return lock.WaitFor(stateChanged, timeout,
                        [this]() REQUIRES(stateLock) { return connected && pendingSubscriptions.empty(); });
}

bool MqttLink::PublishTracked(const std::string& topic, const std::string& payload, bool retain)
{
    {
        MutexLock lock(stateLock);
        tracking = true;
    }
    int id = 0;
    if (mosquitto_publish(client, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    // The network thread may have had the acknowledgement already.
    MutexLock lock(stateLock);
    if (earlyAcknowledged.erase(id) == 0)
        unacknowledged.insert(id);
    return true;
}

bool MqttLink::WaitForDelivery(std::chrono::milliseconds timeout, size_t& openCount)
{
    MutexLock lock(stateLock);
    const bool delivered =
        lock.WaitFor(stateChanged, timeout, [this]() REQUIRES(stateLock) { return unacknowledged.empty(); });
    openCount = unacknowledged.size();
    return delivered;
}

void MqttLink::ConnectCallback(mosquitto* client, void* self, int code)
{
    MqttLink& link = *static_cast<MqttLink*>(self);
    if (code != 0) {
        ConsolePrint(Priority::warning, "MQTT broker %s:%d refused the connection: %s\n", link.settings.host.c_str(),
                     link.settings.port, mosquitto_connack_string(code));
        return;
    }
    ConsolePrint(Priority::note, "connected to MQTT broker %s:%d\n", link.settings.host.c_str(), link.settings.port);
    // The broker holds the will's "offline" from the connection before (a
    // loss) or the clean end's: this connection is the program running.
    // First, so that nothing published on it comes before.
    if (!link.settings.willTopic.empty())
        mosquitto_publish(client, nullptr, link.settings.willTopic.c_str(), 6, "online", 1, true);
    // The confirmations come on this same thread, after this callback: the
    // ids are all noted before the first can arrive.
    std::map<int, std::string> subscribing;
    Guarded("the subscriptions", [&] {
        for (const std::string& topic : link.settings.subscriptions) {
            int id = 0;
            if (mosquitto_subscribe(client, &id, topic.c_str(), 1) == MOSQ_ERR_SUCCESS)
                subscribing[id] = topic;
        }
    });
    {
        MutexLock lock(link.stateLock);
        link.connected = true;
        link.pendingSubscriptions = std::move(subscribing);
    }
    link.stateChanged.notify_all();
    if (link.onConnected)
        Guarded("the connect", [&] { link.onConnected(); });
}

void MqttLink::DisconnectCallback(mosquitto*, void* self, int code)
{
    MqttLink& link = *static_cast<MqttLink*>(self);
    {
        MutexLock lock(link.stateLock);
        link.connected = false;
        link.pendingSubscriptions.clear();
    }
    link.stateChanged.notify_all();
    if (code != 0) {
        ConsolePrint(Priority::warning, "MQTT broker connection lost; reconnecting\n");
    }
}

void MqttLink::MessageCallback(mosquitto*, void* self, const mosquitto_message* message)
{
    MqttLink& link = *static_cast<MqttLink*>(self);
    if ((!link.onMessage && !link.onFlaggedMessage) || !message->topic)
        return;
    Guarded("a message", [&] {
        const std::string payload(static_cast<const char*>(message->payload),
                                  message->payload ? static_cast<size_t>(message->payloadlen) : 0);
        if (link.onFlaggedMessage)
            link.onFlaggedMessage(message->topic, payload, message->retain);
        else
            link.onMessage(message->topic, payload);
    });
}

void MqttLink::SubscribeCallback(mosquitto*, void* self, int id, int count, const int* granted)
{
    MqttLink& link = *static_cast<MqttLink*>(self);
    Guarded("a subscription", [&] {
        std::string topic;
        {
            MutexLock lock(link.stateLock);
            const auto found = link.pendingSubscriptions.find(id);
            if (found != link.pendingSubscriptions.end()) {
                topic = found->second;
                link.pendingSubscriptions.erase(found);
            }
        }
        link.stateChanged.notify_all();
        // 0x80: the broker refused it (its access rules, most likely).
        if (count >= 1 && granted && granted[0] >= 0x80) {
            ConsolePrint(Priority::warning, "MQTT broker refused the subscription to %s\n", SafeText(topic).c_str());
        }
    });
}

void MqttLink::PublishCallback(mosquitto*, void* self, int id)
{
    MqttLink& link = *static_cast<MqttLink*>(self);
    Guarded("an acknowledgement", [&] {
        {
            MutexLock lock(link.stateLock);
            if (!link.tracking)
                return;
            if (link.unacknowledged.erase(id) == 0)
                link.earlyAcknowledged.insert(id);
        }
        link.stateChanged.notify_all();
    });
}
