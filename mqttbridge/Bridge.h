#pragma once
// The bridge between the telegram server and an MQTT broker: reads the
// configured elements on their schedule and publishes every value read,
// takes set and get commands, tells which controllers answer, and answers
// Home Assistant's discovery with the bridge's own diagnostics beside. When
// the configuration names thermgate's monitor port, the bus's statistics
// from there are diagnostics too; they are asked for on a thread of their
// own (see MonitorStatistics), so that the port never holds up a read. The
// same connection takes the bus's frames: an answer to another reader of a
// configured element is that element's read (see HeardValues).
//
// What Home Assistant shows are entities (see Entity), built from the
// elements the bridge reads (see ElementReads); the Publisher turns their
// states into messages. One worker thread makes every request to the
// telegram server, so there is never more than one request outstanding;
// commands from the broker are queued to it (see CommandQueue: bounded,
// sets first). A set that comes within write_interval of its elements'
// last writes (by any entity) is held in the same queue and written when
// the interval has passed (the last one wins). The MQTT side is behind MessageSink (see
// MessageSink.h); BrokerConnected and MessageArrived may be called from the
// broker connection's own thread.
//
//   Bridge bridge(config, sink);
//   bridge.Start();                 // the worker starts polling
//   ... sink's connection calls bridge.BrokerConnected(), MessageArrived()
//   bridge.Stop();
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/CommandQueue.h"
#include "mqttbridge/ElementReads.h"
#include "mqttbridge/HeardValues.h"
#include "mqttbridge/MessageSink.h"
#include "mqttbridge/MonitorStatistics.h"
#include "mqttbridge/Publisher.h"
#include "mqttbridge/WriteIntervals.h"
#include "platform/LinkSupervisor.h"
#include "platform/Mutex.h"
#include "platform/StoppableThread.h"

// The topics to subscribe after every connect to the broker: "set" and
// "get" of every element, Home Assistant's status, and this gateway's
// discovery configs (to find ghosts among the retained ones).
std::vector<std::string> BridgeSubscriptions(const BridgeConfig& config);

class Bridge {
public:
    using Clock = std::chrono::steady_clock;

    // How long after a broker connect the retained discovery configs are
    // collected before the current ones are published.
    static constexpr std::chrono::seconds collectTime{2};
    // The diagnostics are published this often (and on change).
    static constexpr std::chrono::seconds diagnosticsPeriod{30};
    // Reads in a row without an answer after which a controller is offline.
    static constexpr int missesForOffline = Publisher::missesForOffline;

    // server: nullptr for a GatewayClient to config's server; log: nullptr
    // for standard output.
    Bridge(BridgeConfig config, MessageSink& sink, ServerPort* server = nullptr, LogFunction log = nullptr);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void Start();
    // Ends the worker; a request under way is cancelled (see
    // ServerPort::Wake) and nothing is told of it.
    void Stop();
    // The program ends cleanly (after Stop): the server's status goes
    // offline, as no running bridge tells it any more.
    void Ended();

    // The broker connection was made (again): publishes the statuses and
    // the last values at once, then collects the retained discovery configs
    // for collectTime, deletes the ghosts among them and publishes the
    // current configs (the worker does; see FinishCollecting).
    void BrokerConnected();
    // A message on a subscribed topic; retained: the broker kept it and
    // hands it out on subscribing (only such discovery configs can be
    // ghosts). A payload longer than maxPayloadBytes gets its refusal at
    // once; other commands are queued.
    void MessageArrived(const std::string& topic, const std::string& payload, bool retained = false);

    // Handles the next queued command; false when none waits. The worker
    // calls it; a bridge that was not started may be driven with it.
    bool HandleNextCommand();
    size_t PendingCommands() const;
    // Ends a collection of retained configs that BrokerConnected began:
    // deletes the ghosts and publishes the discovery configs. The worker
    // calls it when collectTime has passed.
    void FinishCollecting();

    const std::string& StatusTopic() const { return publisher.StatusTopic(); }
    bool ServerReachable() const;
    // Requests sent to the telegram server so far (reads and writes).
    long RequestCount() const { return requests.load(); }
    // Failures inside the worker that were logged and gone past.
    long RecoveredFailures() const { return recovered.load(); }

private:
    struct CommandTopic {
        CommandQueue::Command::Kind kind;
        size_t entity;
        std::string property;  // of a set (see SetTopic)
    };

    void Run();
    void WakeWorker();
    // Runs one piece of the worker's work (of an entity, or of none when
    // entity is out of range). Whatever it throws is logged and ends only
    // that piece: the connection to the server is made anew, in case the
    // failure left a reply unread.
    template <typename Work>
    void Guarded(const char* what, size_t entity, Work&& work);
    void Recover(const char* what, size_t entity, const char* failure) noexcept;
    // After every (re)connect to the server: its identification, the
    // controllers' software once, and every element read once.
    void Reconnected();
    void AskSoftware();
    // Reads an element and tells the entities built from it.
    void ReadScheduled(size_t read);
    // A read's result (of that time) kept and told to the entities built
    // from it.
    void TakeRead(size_t read, const ReadValues& values, Clock::time_point at = Clock::now());
    // Reads the entity's elements and tells it (a get).
    void ReadEntity(size_t entity);
    // A frame of the monitor connection (its thread): kept when it is an
    // answer heard for a read.
    void HearFrame(const CanFrame& frame, Clock::time_point at);
    // The values heard, each as its read at that moment (the worker).
    void TakeHeard(const std::vector<HeardValue>& values);
    ReadValues ReadElement(size_t read);
    // A read or write; counted for the diagnostics, and a lost server is
    // noted.
    RequestResult CountedRequest(uint16_t controller, bool write, uint16_t index, uint16_t& value);
    // A confirmed write of the element, as its read at this moment.
    void TakeWritten(uint16_t controller, uint16_t index, uint16_t value);
    // A set through the entity: handled, with the entity noted as the one
    // whose writes are not told back to it as answers (see TakeWritten).
    // wasHeld: the set was held and fell due.
    void Setting(size_t entity, const std::string& payload, bool wasHeld = false);
    void HandleSet(size_t entity, const std::string& payload, bool wasHeld);
    // The entity's sets name their properties (see SetTopic).
    bool TakesProperties(size_t entity) const;
    void Write(size_t entity, const SetPlan& plan);
    // One attempt to reach the lost server again.
    void TryServer();
    void LoseServer(const std::string& reason);

    const BridgeConfig config;
    const std::string discoveryStatusTopic;
    std::map<std::string, CommandTopic> commandTopics;  // "/set" and "/get" topic to its command

    std::unique_ptr<ServerPort> ownServer;
    ServerPort& server;  // the worker's alone
    // The reading side: the worker's alone.
    ElementReads elementReads;
    // Every entity is made here and lives in the publisher; its reads are
    // in elementReads.
    Publisher publisher;
    // Per read: the entities built from it.
    std::vector<std::vector<size_t>> readers;
    // The entity whose set the worker handles now (the worker's alone).
    size_t settingEntity = static_cast<size_t>(-1);
    std::atomic<long> requests{0};
    std::atomic<long> recovered{0};

    mutable Mutex queueLock;
    std::condition_variable queueChanged;
    CommandQueue commands GUARDED_BY(queueLock);
    bool collecting GUARDED_BY(queueLock) = false;
    Clock::time_point collectUntil GUARDED_BY(queueLock) = {};
    std::vector<std::pair<std::string, std::string>> collected GUARDED_BY(queueLock);
    Clock::time_point diagnosticsDue GUARDED_BY(queueLock) = {};
    // Heard on the bus, for the worker: a slot per read.
    HeardSlots heardSlots GUARDED_BY(queueLock);

    // Worker only: the connection to the server, won back on the
    // supervisor's schedule when lost, and why it was lost last.
    LinkSupervisor serverLink;
    std::string lossReason;
    bool reconnected = true;  // the start counts as a connect
    WriteIntervals writeIntervals;

    // Which frames are answers heard for a read; made before the
    // statistics thread starts, looked up there.
    HeardAnswers heardAnswers;
    // Without a monitor port in the configuration: none.
    std::unique_ptr<MonitorStatistics> monitorStatistics;

    // Last: stopped and joined before anything it uses goes away. Its wake
    // ends the wait for the next piece of work and a request under way.
    StoppableThread worker{[this] { Run(); }, [this] { WakeWorker(); }};
};

template <typename Work>
inline void Bridge::Guarded(const char* what, size_t entity, Work&& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        Recover(what, entity, error.what());
    } catch (...) {
        Recover(what, entity, "unknown exception");
    }
}
