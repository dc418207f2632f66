#pragma once
// The bridge between the telegram server and an MQTT broker: reads the
// configured elements on their schedule and publishes every value read,
// takes set and get commands, tells which controllers answer, and answers
// Home Assistant's discovery with the bridge's own diagnostics beside. When
// the configuration names thermgate's monitor port, the bus's statistics
// from there are diagnostics too; they are asked for on a thread of their
// own (see MonitorStatistics), so that the port never holds up a read.
//
// One worker thread makes every request to the telegram server, so there is
// never more than one request outstanding; commands from the broker are
// queued to it (see CommandQueue: bounded, sets first). A set that comes
// within write_interval of the element's last write is held and written
// when the interval has passed (the last one wins). The MQTT side is behind
// MessageSink (the program plugs in its broker connection); BrokerConnected
// and MessageArrived may be called from the broker connection's own thread.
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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/BusRates.h"
#include "mqttbridge/CommandQueue.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/MonitorStatistics.h"
#include "mqttbridge/PollScheduler.h"
#include "platform/LinkSupervisor.h"
#include "platform/Mutex.h"
#include "platform/RepeatLimiter.h"
#include "platform/StoppableThread.h"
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
    // Ends the request under way at once, and every later one, as
    // cancelled: the bridge stops. Called from any thread; a stand-in whose
    // requests never wait needs none.
    virtual void Wake() {}
};

// Where the bridge's log lines go (made safe for a terminal before).
using LogFunction = std::function<void(Priority priority, const std::string& line)>;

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
    static constexpr int missesForOffline = 3;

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
    // What is published of an element.
    struct ElementState {
        bool known = false;  // a value was read (a counter: its total)
        uint16_t raw = 0;
        std::string text;
        RequestResult lastResult = RequestResult::answered;
        long failures = 0;
        // A number announced with limits widened to hold its value.
        bool widened = false;
        double widenedMin = 0;
        double widenedMax = 0;
        // A counter: the last total published, and whether a smaller one
        // was told already.
        long long total = 0;
        bool decreaseTold = false;
    };
    // The writes of an element; the worker's alone.
    struct WriteState {
        bool written = false;
        Clock::time_point writtenAt{};
        bool held = false;  // a set waits for the write interval
        uint16_t heldRaw = 0;
        std::string heldText;
    };
    // What is known of a controller.
    struct ControllerState {
        int misses = 0;  // reads in a row without an answer
        bool online = true;
        std::string software;  // from its software number and version
        bool softwareAsked = false;
    };
    // What a read gave.
    struct ReadOutcome {
        RequestResult result = RequestResult::answered;
        uint16_t raw = 0;       // a single element
        long long total = 0;    // a counter pair
        bool available = true;  // a counter: both parts had values
    };

    void Run();
    void WakeWorker();
    // Runs one piece of the worker's work (of an element, or of none when
    // element is out of range). Whatever it throws is logged and ends only
    // that piece: the connection to the server is made anew, in case the
    // failure left a reply unread.
    template <typename Work>
    void Guarded(const char* what, size_t element, Work&& work);
    void Recover(const char* what, size_t element, const char* failure) noexcept;
    // After every (re)connect to the server: its identification, the
    // controllers' software once, and every element read once.
    void Reconnected();
    void AskSoftware();
    void Poll(size_t element);
    ReadOutcome ReadCounter(size_t element);
    // A read or write; counted for the diagnostics, and a lost server is
    // noted.
    RequestResult CountedRequest(uint16_t controller, bool write, uint16_t index, uint16_t& value);
    void HandleSet(size_t element, const std::string& payload);
    void WriteHeld(size_t element);
    void Write(size_t element, uint16_t raw);
    bool HeldDue(size_t& element, Clock::time_point& due) const;
    // One attempt to reach the lost server again.
    void TryServer();
    void LoseServer(const std::string& reason);
    // The loss of the server and its return, told once each: the log line,
    // the status and the diagnostics.
    void ServerLost();
    void ServerBack();
    // A command's result; a refusal is logged under its kind (see
    // LogLimited).
    void Result(size_t element, bool ok, const std::string& valueOrError, const char* command = "set",
                const char* kind = "");
    void Queued(size_t element, const std::string& text, Clock::time_point due);
    // Publishes the element's last value again, so that a control left at
    // a refused or held value shows what the controller holds.
    void Republish(size_t element);
    void Store(size_t element, uint16_t raw);
    void StoreTotal(size_t element, const ReadOutcome& outcome);
    // A failed read; logged once per element and kind of failure.
    void NoteFailure(size_t element, RequestResult result);
    void NoteAnswer(uint16_t controller, bool answered);
    void WidenIfOutside(size_t element, uint16_t raw) REQUIRES(publishLock);
    DiscoveryExtras ExtrasLocked(const ElementConfig& element) const REQUIRES(publishLock);
    void PublishDiscoveryLocked() REQUIRES(publishLock);
    void PublishElementConfigLocked(size_t element) REQUIRES(publishLock);
    void NoteError(const std::string& text);
    // Every diagnostic, or only when the server's reachability, the last
    // error or the identification changed since the last time.
    void PublishDiagnostics(bool always);
    // A reading of the monitor port's statistics: the bus load at once, the
    // rates against the reading before (on the statistics thread).
    void PublishBusStatistics(const SocketcandStatistics& statistics, Clock::time_point at);
    void Log(Priority priority, const std::string& line) const;
    // A line that a publisher can make the bridge repeat at will (a refused
    // or held set): per element and kind, the first line, then at most one
    // per window with the count of those left out.
    void LogLimited(size_t element, const std::string& kind, Priority priority, const std::string& line);

    const BridgeConfig config;
    MessageSink& sink;
    const LogFunction log;
    const std::string statusTopic;
    const std::string discoveryStatusTopic;
    std::vector<std::string> valueTopics;
    std::map<std::string, CommandTopic> commandTopics;  // "/set" and "/get" topic to its command

    std::unique_ptr<ServerPort> ownServer;
    ServerPort& server;  // the worker's alone
    PollScheduler scheduler;
    std::atomic<long> requests{0};
    std::atomic<long> recovered{0};

    // Guards the values, the controllers, the reachability, the diagnostics
    // and the order of publishing.
    mutable Mutex publishLock;
    std::vector<ElementState> states GUARDED_BY(publishLock);
    std::map<uint16_t, ControllerState> controllers GUARDED_BY(publishLock);
    bool reachable GUARDED_BY(publishLock) = true;
    // The discovery configs are out: false from a broker connect until its
    // collection of retained configs has ended, so that no config goes out
    // before the ghosts are gone (the end of the collection publishes all).
    bool configsOut GUARDED_BY(publishLock) = false;
    std::string lastError GUARDED_BY(publishLock);
    std::string identification GUARDED_BY(publishLock);
    std::deque<Clock::time_point> requestTimes GUARDED_BY(publishLock);  // of the last minute
    std::deque<Clock::time_point> failureTimes GUARDED_BY(publishLock);
    std::string publishedDiagnostics GUARDED_BY(publishLock);  // what changes "on change" means

    mutable Mutex queueLock;
    std::condition_variable queueChanged;
    CommandQueue commands GUARDED_BY(queueLock);
    bool collecting GUARDED_BY(queueLock) = false;
    Clock::time_point collectUntil GUARDED_BY(queueLock) = {};
    std::vector<std::pair<std::string, std::string>> collected GUARDED_BY(queueLock);
    Clock::time_point diagnosticsDue GUARDED_BY(queueLock) = {};

    // Worker only: the connection to the server, won back on the
    // supervisor's schedule when lost, and why it was lost last.
    LinkSupervisor serverLink;
    std::string lossReason;
    bool reconnected = true;  // the start counts as a connect
    std::vector<WriteState> writes;

    // The statistics thread's alone.
    BusRates busRates;
    // Without a monitor port in the configuration: none.
    std::unique_ptr<MonitorStatistics> monitorStatistics;

    RepeatLimiter commandLines;

    // Last: stopped and joined before anything it uses goes away. Its wake
    // ends the wait for the next piece of work and a request under way.
    StoppableThread worker{[this] { Run(); }, [this] { WakeWorker(); }};
};
