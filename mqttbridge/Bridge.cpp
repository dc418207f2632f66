#include "mqttbridge/Bridge.h"

#include "mqttbridge/Discovery.h"
#include "mqttbridge/GatewayServer.h"
#include "mqttbridge/Payloads.h"
#include "platform/Console.h"

#include <exception>
#include <utility>

namespace {

// The server refuses a connection only while it is (re)starting, so a short
// connect time tells an absent server soon.
constexpr int connectTimeoutMs = 1000;

ClientSettings ClientFor(const BridgeConfig& config)
{
    ClientSettings settings;
    settings.host = config.serverHost;
    settings.port = config.serverPort;
    settings.connectTimeoutMs = connectTimeoutMs;
    return settings;
}

// The default log function when the constructor is given none. The line goes through a fixed
// "%s\n", so a percent sign in it is printed and not read as a format.
void PrintLine(Priority priority, const std::string& line)
{
    ConsolePrint(priority, "%s\n", line.c_str());
}

// The entities of the configuration, their elements added to the reads.
std::vector<std::unique_ptr<Entity>> EntitiesReading(const BridgeConfig& config, ElementReads& reads)
{
    std::vector<std::unique_ptr<Entity>> entities = MakeEntities(config);
    for (const std::unique_ptr<Entity>& entity : entities)
        entity->AddReads(reads);
    return entities;
}

// Retained configs collected at a connect are bounded, whatever a broker
// holds under the discovery prefix.
constexpr size_t maxCollected = 100000;

}  // namespace

Bridge::Bridge(BridgeConfig bridgeConfig, MessageSink& messageSink, ServerPort* serverPort, LogFunction logFunction)
    : config(std::move(bridgeConfig))
    , discoveryStatusTopic(config.discoveryPrefix + "/status")
    , ownServer(serverPort ? nullptr : std::make_unique<GatewayServer>(ClientFor(config)))
    , server(serverPort ? *serverPort : *ownServer)
    , publisher(config, messageSink, logFunction ? std::move(logFunction) : LogFunction(PrintLine),
                EntitiesReading(config, elementReads))
    , commands(publisher.EntityCount())
    , serverLink([this] { publisher.ServerLost(lossReason); },
                 [this] { publisher.ServerBack(config.serverHost + ":" + std::to_string(config.serverPort)); })
    , writeIntervals(std::chrono::seconds(config.writeIntervalSeconds))
{
    elementReads.StartSchedule(Clock::now());
    readers.resize(elementReads.Size());
    for (size_t i = 0; i < publisher.EntityCount(); ++i) {
        for (size_t read : publisher.ReadsOf(i))
            readers[read].push_back(i);
        for (const SetTopic& set : publisher.SetTopicsOf(i))
            commandTopics[set.topic] = CommandTopic{CommandQueue::Command::set, i, set.property};
        commandTopics[publisher.ValueTopic(i) + "/get"] = CommandTopic{CommandQueue::Command::get, i, ""};
    }
    if (config.monitorPort == 0)
        return;
    heardAnswers = HeardAnswers(elementReads, pc_can_id);
    {
        MutexLock lock(queueLock);
        heardSlots = HeardSlots(elementReads.Size());
    }
    MonitorStatistics::Settings settings;
    settings.host = config.serverHost;
    settings.port = config.monitorPort;
    settings.interval = std::chrono::seconds(config.statisticsIntervalSeconds);
    const std::string monitor = config.serverHost + ":" + std::to_string(config.monitorPort);
    monitorStatistics = std::make_unique<MonitorStatistics>(
        settings,
        [this](const SocketcandStatistics& statistics, Clock::time_point at) {
            publisher.PublishBusStatistics(statistics, at);
        },
        // The bridge's other entities do not depend on the monitor port:
        // only the bus's diagnostics stop (and expire in Home Assistant).
        [this](const std::string& reason) { publisher.Log(Priority::warning, "bus monitor lost: " + reason); },
        [this, monitor] { publisher.Log(Priority::note, "bus monitor " + monitor + " reachable again"); },
        [this](const CanFrame& frame, Clock::time_point at) { HearFrame(frame, at); });
}

// The worker uses the members, so it must be joined before they go; destroying a std::thread that
// is still joinable would also end the program.
Bridge::~Bridge()
{
    Stop();
}

void Bridge::Start()
{
    worker.Start();
    if (monitorStatistics)
        monitorStatistics->Start();
}

void Bridge::Stop()
{
    worker.RequestStop();
    worker.WaitFor();
    if (monitorStatistics)
        monitorStatistics->Stop();
}

void Bridge::Ended()
{
    publisher.Ended();
}

void Bridge::WakeWorker()
{
    {
        // Taken, so that the worker is either before its look at the stop
        // flag or already waiting: the notification is never lost.
        MutexLock lock(queueLock);
    }
    queueChanged.notify_all();
    // A silent server would hold the worker for a whole reply time.
    server.Wake();
}

std::vector<std::string> BridgeSubscriptions(const BridgeConfig& config)
{
    std::vector<std::string> topics;
    for (const std::unique_ptr<Entity>& entity : MakeEntities(config)) {
        for (const SetTopic& set : entity->SetTopics())
            topics.push_back(set.topic);
        topics.push_back(entity->ValueTopic() + "/get");
    }
    topics.push_back(config.discoveryPrefix + "/status");
    topics.push_back(DiscoveryWildcard(config));
    return topics;
}

bool Bridge::ServerReachable() const
{
    return publisher.Reachable();
}

size_t Bridge::PendingCommands() const
{
    MutexLock lock(queueLock);
    return commands.Size();
}

void Bridge::BrokerConnected()
{
    publisher.BrokerConnected();
    {
        MutexLock lock(queueLock);
        collecting = true;
        collected.clear();
        collectUntil = Clock::now() + collectTime;
        diagnosticsDue = Clock::now();
    }
    queueChanged.notify_all();
}

void Bridge::FinishCollecting()
{
    std::vector<std::pair<std::string, std::string>> found;
    {
        MutexLock lock(queueLock);
        collecting = false;
        found.swap(collected);
    }
    const std::vector<std::string> ghosts = GhostTopics(config, found);
    for (const std::string& topic : ghosts)
        publisher.Delete(topic);
    if (!ghosts.empty())
        publisher.Log(Priority::note, "deleted " + std::to_string(ghosts.size()) +
                                          " retained topics of entities that the configuration no longer has");
    publisher.ConfigsOut();
}

void Bridge::MessageArrived(const std::string& topic, const std::string& payload, bool retained)
{
    if (topic == discoveryStatusTopic) {
        // Home Assistant (re)started and forgot the configs it was given.
        if (payload == "online")
            publisher.PublishDiscovery();
        return;
    }
    const auto found = commandTopics.find(topic);
    if (found == commandTopics.end()) {
        // A retained discovery config of this gateway (the subscription
        // holds no other): kept while a connect's collection goes on. The
        // configs the bridge itself publishes come back live, not retained.
        if (payload.empty() || !retained)
            return;
        MutexLock lock(queueLock);
        if (collecting && collected.size() < maxCollected)
            collected.emplace_back(topic, payload);
        return;
    }
    const CommandTopic& command = found->second;
    const bool set = command.kind == CommandQueue::Command::set;
    const std::string tooLong = PayloadSizeError(payload.size());
    if (!tooLong.empty()) {
        publisher.Result(command.entity, false, tooLong, set ? "set" : "get", "too long");
        return;
    }
    {
        MutexLock lock(queueLock);
        std::string waiting;
        if (set && !command.property.empty() && commands.PendingSet(command.entity, waiting))
            commands.AddSet(command.entity, MergeCommandPayload(waiting, command.property, payload));
        else if (set)
            commands.AddSet(command.entity, CommandPayload(command.property, payload));
        else
            commands.AddGet(command.entity);
    }
    queueChanged.notify_all();
}

void Bridge::Recover(const char* what, size_t entity, const char* failure) noexcept
{
    ++recovered;
    try {
        server.Disconnect();
        std::string line = what;
        if (entity < publisher.EntityCount())
            line += " " + publisher.Label(entity);
        publisher.Log(Priority::warning, line + " failed: " + failure + "; the bridge goes on");
    } catch (...) {
        // Nothing is left to tell it with; the worker goes on regardless.
    }
}

bool Bridge::HandleNextCommand()
{
    CommandQueue::Command command;
    {
        MutexLock lock(queueLock);
        if (!commands.Take(command))
            return false;
    }
    if (command.kind == CommandQueue::Command::set) {
        Guarded("set", command.element, [&] { Setting(command.element, command.payload); });
    } else {
        Guarded("get", command.element, [&] {
            if (ServerReachable())
                ReadEntity(command.element);
        });
    }
    return true;
}
