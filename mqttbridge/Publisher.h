#pragma once
// The bridge's publishing side: turns the entities' states, the
// controllers' and the server's reachability and the bridge's diagnostics
// into MQTT messages, and holds all of them under one lock, which also
// keeps the order of publishing. Called from the worker, from the broker
// connection's thread (a connect, Home Assistant's restart, a payload too
// long) and from the statistics thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/BusRates.h"
#include "mqttbridge/Entity.h"
#include "mqttbridge/MessageSink.h"
#include "mqttbridge/MonitorStatistics.h"
#include "platform/Mutex.h"
#include "platform/RepeatLimiter.h"

class Publisher {
public:
    using Clock = std::chrono::steady_clock;

    // Reads in a row without an answer after which a controller is offline.
    static constexpr int missesForOffline = 3;

    Publisher(const BridgeConfig& config, MessageSink& sink, LogFunction log,
              std::vector<std::unique_ptr<Entity>> entities);

    size_t EntityCount() const { return valueTopics.size(); }
    const std::string& ValueTopic(size_t entity) const { return valueTopics[entity]; }
    const std::string& Label(size_t entity) const { return labels[entity]; }
    const std::vector<SetTopic>& SetTopicsOf(size_t entity) const { return setTopics[entity]; }
    const std::string& StatusTopic() const { return statusTopic; }
    // The reads each entity is built from.
    const std::vector<size_t>& ReadsOf(size_t entity) const { return reads[entity]; }
    uint16_t ControllerOf(size_t entity) const { return controllerOf[entity]; }

    void Log(Priority priority, const std::string& line) const;
    // A line that a publisher can make the bridge repeat at will (a refused
    // or held set): per entity and kind, the first line, then at most one
    // per window with the count of those left out.
    void LogLimited(size_t entity, const std::string& kind, Priority priority, const std::string& line);

    // A broker connect: the statuses and the last states at once; the
    // discovery configs wait for ConfigsOut.
    void BrokerConnected();
    // The configs may go out (the ghosts are gone): all of them now.
    void ConfigsOut();
    // Every discovery config again (Home Assistant restarted).
    void PublishDiscovery();
    // Deletes a retained topic (of a ghost).
    void Delete(const std::string& topic);

    // All reads of an entity answered, values in the order of its reads.
    void Answered(size_t entity, const std::vector<ReadValues>& values);
    // A read of an entity failed: logged, and the last error.
    void Failed(size_t entity, RequestResult result);
    // An answer or silence of a controller: three silences make it offline.
    void NoteAnswer(uint16_t controller, bool answered);
    // The controllers whose software was not asked yet.
    std::vector<uint16_t> SoftwareToAsk() const;
    // The software was asked ("" when unknown): their configs carry it.
    void SoftwareAsked(uint16_t controller, const std::string& software);

    bool Reachable() const;
    // The server's status and connectivity go off, the reason is the last
    // error.
    void ServerLost(const std::string& reason);
    // The server's status goes online; its connectivity waits for the
    // first answer.
    void ServerBack(const std::string& server);
    // A request was answered: the server works (connectivity on), and an
    // error before is over (last error none).
    void ServerAnswered();
    // The bridge ends cleanly: the server's status goes offline.
    void Ended();
    // A request made at the time; failed: not answered (and not cancelled).
    void CountRequest(Clock::time_point at, bool failed);
    void Identified(const std::string& identification);
    void NoteError(const std::string& text);
    // Every diagnostic, or only when the server's reachability, the last
    // error or the identification changed since the last time.
    void PublishDiagnostics(bool always);
    // A reading of the monitor port's statistics: the bus load at once, the
    // rates against the reading before (on the statistics thread).
    void PublishBusStatistics(const SocketcandStatistics& statistics, Clock::time_point at);

    // The sets' side (SetResults.cpp).
    // A set's payload as the entity's writes, or its refusal.
    SetPlan PlanSet(size_t entity, const std::string& payload) const;
    // The controller's value, if the plan changes nothing; empty otherwise.
    std::string Holds(size_t entity, const SetPlan& plan) const;
    // The plan was written and confirmed: the control's set is over.
    void Written(size_t entity, const SetPlan& plan);
    // The controller holds the plan's value already: nothing written, the
    // control's set (and one held before) is over; its result goes out.
    void Unchanged(size_t entity, const SetPlan& plan, const std::string& text);
    // A command's result (with the plan's note, if any); a refusal is
    // logged under its kind and is the last error, and a refused set is
    // told in the control's attributes.
    void Result(size_t entity, bool ok, const std::string& valueOrError, const char* command = "set",
                const char* kind = "", const std::string& note = "");
    // A write was made and failed: refused as a set is, and the control
    // shows what the controller holds again, with the writes of the plan
    // made before it (an entity of several elements).
    void WriteFailed(size_t entity, const std::string& error, const char* kind,
                     const std::vector<ElementWrite>& made = {});
    // A set held until due: its result, and the control shows it at once.
    void Queued(size_t entity, const SetPlan& plan, Clock::time_point due, int writeIntervalSeconds);
    // The entity's last states again (after a refusal, so that an entity
    // without a control shows what the controller holds).
    void Republish(size_t entity);

private:
    class Output;
    // What is known of a controller.
    struct ControllerState {
        int misses = 0;  // reads in a row without an answer
        bool online = true;
        std::string software;  // from its software number and version
        bool softwareAsked = false;
    };

    void PublishEntityConfigLocked(size_t entity) REQUIRES(lock);
    void PublishDiscoveryLocked() REQUIRES(lock);

    const BridgeConfig& config;
    MessageSink& sink;
    const LogFunction log;
    const std::string statusTopic;
    std::vector<std::string> valueTopics;
    std::vector<std::string> labels;
    std::vector<std::vector<SetTopic>> setTopics;
    std::vector<std::vector<size_t>> reads;
    std::vector<uint16_t> controllerOf;

    mutable Mutex lock;
    std::vector<std::unique_ptr<Entity>> entities GUARDED_BY(lock);
    std::map<uint16_t, ControllerState> controllers GUARDED_BY(lock);
    bool reachable GUARDED_BY(lock) = true;
    // A request was answered since the start or the last loss of the
    // server: a connection taken is no proof that the server works.
    bool serverAnswered GUARDED_BY(lock) = false;
    // The discovery configs are out: false from a broker connect until its
    // collection of retained configs has ended, so that no config goes out
    // before the ghosts are gone (the end of the collection publishes all).
    bool configsOut GUARDED_BY(lock) = false;
    std::string lastError GUARDED_BY(lock);
    std::string identification GUARDED_BY(lock);
    std::deque<Clock::time_point> requestTimes GUARDED_BY(lock);  // of the last minute
    std::deque<Clock::time_point> failureTimes GUARDED_BY(lock);
    std::string publishedDiagnostics GUARDED_BY(lock);  // what changes "on change" means

    // The statistics thread's alone.
    BusRates busRates;
    RepeatLimiter commandLines;
};

// An entity's way out, used with the publisher's lock held.
class Publisher::Output : public EntityOutput {
public:
    Output(Publisher& owner, size_t entity) : publisher(owner), position(entity) {}

    void PublishState(const std::string& topic, const std::string& payload) override
    {
        publisher.sink.Publish(topic, payload, true);
    }
    void Log(Priority priority, const std::string& line) override { publisher.Log(priority, line); }
    void ConfigChanged() override
    {
        publisher.lock.AssertHeld();
        publisher.PublishEntityConfigLocked(position);
    }

private:
    Publisher& publisher;
    const size_t position;
};
