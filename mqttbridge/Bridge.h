#pragma once
// The bridge between the telegram server and an MQTT broker: reads the
// configured elements on their schedule, publishes their value texts, takes
// set and get commands, and answers Home Assistant's discovery.
//
// One worker thread makes every request to the telegram server, so there is
// never more than one request outstanding; commands from the broker are
// queued to it (see CommandQueue: bounded, sets first). The MQTT side is
// behind MessageSink (the program plugs in its broker connection);
// BrokerConnected and MessageArrived may be called from the broker
// connection's own thread.
//
//   Bridge bridge(config, sink);
//   bridge.Start();                 // the worker starts polling
//   ... sink's connection calls bridge.BrokerConnected(), MessageArrived()
//   bridge.Stop();
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/CommandQueue.h"
#include "mqttbridge/PollScheduler.h"
#include "telegramclient/GatewayClient.h"

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Publishes at least once; may be called from any thread.
    virtual void Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
};

// The telegram server as the bridge's worker uses it: a GatewayClient in the
// program; a stand-in where the bridge runs without a server (tests, fuzzing).
class ServerPort {
public:
    virtual ~ServerPort() = default;
    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;
    virtual RequestResult Read(uint16_t controller, uint16_t index, uint16_t& value) = 0;
    virtual RequestResult Write(uint16_t controller, uint16_t index, uint16_t value) = 0;
    // The identification query; a stand-in without one is refused.
    virtual RequestResult Identify(uint16_t& value)
    {
        (void)value;
        return RequestResult::refused;
    }
    // The reason of the last failure; text from the server may be in it.
    virtual std::string LastError() const = 0;
};

// Where the bridge's log lines go (made safe for a terminal before).
using LogFunction = std::function<void(const std::string& line)>;

// The topics to subscribe after every connect to the broker: "set" and
// "get" of every element and Home Assistant's status.
std::vector<std::string> BridgeSubscriptions(const BridgeConfig& config);

class Bridge {
public:
    using Clock = std::chrono::steady_clock;

    // server: nullptr for a GatewayClient to config's server; log: nullptr
    // for standard output.
    Bridge(BridgeConfig config, MessageSink& sink, ServerPort* server = nullptr, LogFunction log = nullptr);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void Start();
    // Ends the worker (a request under way is finished first).
    void Stop();

    // The broker connection was made (again): publishes the status, the
    // discovery configs and the last values.
    void BrokerConnected();
    // A message on a subscribed topic. A payload longer than
    // maxPayloadBytes gets its refusal at once; other commands are queued.
    void MessageArrived(const std::string& topic, const std::string& payload);

    // Handles the next queued command; false when none waits. The worker
    // calls it; a bridge that was not started may be driven with it.
    bool HandleNextCommand();
    size_t PendingCommands() const;

    const std::string& StatusTopic() const { return statusTopic; }
    bool ServerReachable() const;
    // Requests sent to the telegram server so far (reads and writes).
    long RequestCount() const { return requests.load(); }
    // Failures inside the worker that were logged and gone past.
    long RecoveredFailures() const { return recovered.load(); }

private:
    struct CommandTopic {
        CommandQueue::Command::Kind kind;
        size_t element;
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
    // Runs one piece of the worker's work (of an element, or of none when
    // element is out of range). Whatever it throws is logged and ends only
    // that piece: the connection to the server is made anew, in case the
    // failure left a reply unread.
    template <typename Work>
    void Guarded(const char* what, size_t element, Work&& work);
    void Recover(const char* what, size_t element, const char* failure) noexcept;
    void Poll(size_t element, bool always);
    void HandleSet(size_t element, const std::string& payload);
    void TryServer();
    void LoseServer(const std::string& reason);
    void Result(size_t element, bool ok, const std::string& valueOrError, const char* command = "set");
    // Stores a value read; publishes it when it changed, when always is set
    // or when it is older than the refresh time.
    void Store(size_t element, uint16_t raw, bool always);
    // A failed read; logged once per element and kind of failure.
    void NoteFailure(size_t element, RequestResult result);
    void PublishDiscoveryLocked();
    bool CountedRead(size_t element, uint16_t& raw, RequestResult& result);
    void Log(const std::string& line) const;

    const BridgeConfig config;
    MessageSink& sink;
    const LogFunction log;
    const std::string statusTopic;
    std::vector<std::string> valueTopics;
    std::map<std::string, CommandTopic> commandTopics;  // "/set" and "/get" topic to its command

    std::unique_ptr<ServerPort> ownServer;
    ServerPort& server;  // the worker's alone
    PollScheduler scheduler;
    std::atomic<long> requests{0};
    std::atomic<long> recovered{0};

    // Guards the values, the reachability and the order of publishing.
    mutable std::mutex publishLock;
    std::vector<ElementState> states;
    bool reachable = true;

    mutable std::mutex queueLock;
    std::condition_variable queueChanged;
    CommandQueue commands;
    bool stopping = false;

    // Worker only: the retries of an unreachable server.
    Clock::time_point retryAt{};
    int retries = 0;

    std::thread worker;
};
