#pragma once
// The bridge between the telegram server and an MQTT broker: reads the
// configured elements on their schedule, publishes their value texts, takes
// set and get commands, and answers Home Assistant's discovery.
//
// One worker thread makes every request to the telegram server, so there is
// never more than one request outstanding; commands from the broker are
// queued to it. The MQTT side is behind MessageSink (the program plugs in
// its broker connection); BrokerConnected and MessageArrived may be called
// from the broker connection's own thread.
//
//   Bridge bridge(config, sink);
//   bridge.Start();                 // the worker starts polling
//   ... sink's connection calls bridge.BrokerConnected(), MessageArrived()
//   bridge.Stop();
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/PollScheduler.h"
#include "telegramclient/GatewayClient.h"

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Publishes at least once; may be called from any thread.
    virtual void Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
};

// The topics to subscribe after every connect to the broker: "set" and
// "get" of every element and Home Assistant's status.
std::vector<std::string> BridgeSubscriptions(const BridgeConfig& config);

class Bridge {
public:
    using Clock = std::chrono::steady_clock;

    Bridge(BridgeConfig config, MessageSink& sink);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void Start();
    // Ends the worker (a request under way is finished first).
    void Stop();

    // The broker connection was made (again): publishes the status, the
    // discovery configs and the last values.
    void BrokerConnected();
    // A message on a subscribed topic.
    void MessageArrived(const std::string& topic, const std::string& payload);

    const std::string& StatusTopic() const { return statusTopic; }
    bool ServerReachable() const;
    // Requests sent to the telegram server so far (reads and writes).
    long RequestCount() const { return requests.load(); }

private:
    struct Command {
        enum Kind { set, get } kind;
        size_t element;
        std::string payload;
    };
    struct ElementState {
        bool known = false;  // a value was read
        uint16_t raw = 0;
        std::string text;
        bool published = false;
        Clock::time_point publishedAt{};
        RequestResult lastResult = RequestResult::answered;
        long failures = 0;
        bool written = false;
        Clock::time_point writtenAt{};
    };

    void Run();
    void Poll(size_t element, bool always);
    void HandleSet(size_t element, const std::string& payload);
    void TryServer();
    void LoseServer(const std::string& reason);
    void Result(size_t element, bool ok, const std::string& valueOrError);
    // Stores a value read; publishes it when it changed, when always is set
    // or when it is older than the refresh time.
    void Store(size_t element, uint16_t raw, bool always);
    // A failed read; logged once per element and kind of failure.
    void NoteFailure(size_t element, RequestResult result);
    void PublishDiscoveryLocked();
    bool CountedRead(size_t element, uint16_t& raw, RequestResult& result);

    const BridgeConfig config;
    MessageSink& sink;
    const std::string statusTopic;
    std::vector<std::string> valueTopics;
    std::map<std::string, Command> commandTopics;  // "/set" and "/get" topic to its command

    GatewayClient client;  // the worker's alone
    PollScheduler scheduler;
    std::atomic<long> requests{0};

    // Guards the values, the reachability and the order of publishing.
    mutable std::mutex publishLock;
    std::vector<ElementState> states;
    bool reachable = true;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<Command> commands;
    bool stopping = false;

    // Worker only: the retries of an unreachable server.
    Clock::time_point retryAt{};
    int retries = 0;

    std::thread worker;
};
