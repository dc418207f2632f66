#include "mqttbridge/Bridge.h"

#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/Payloads.h"
#include "can/SafeText.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace {

// The server refuses a connection only while it is (re)starting, so a short
// connect time tells an absent server soon.
constexpr int connectTimeoutMs = 1000;

constexpr size_t noElement = static_cast<size_t>(-1);

ClientSettings ClientFor(const BridgeConfig& config)
{
    ClientSettings settings;
    settings.host = config.serverHost;
    settings.port = config.serverPort;
    settings.connectTimeoutMs = connectTimeoutMs;
    return settings;
}

class GatewayServer : public ServerPort {
public:
    explicit GatewayServer(const BridgeConfig& config) : client(ClientFor(config)) {}
    bool Connect() override { return client.Connect(); }
    void Disconnect() override { client.Disconnect(); }
    RequestResult Read(uint16_t controller, uint16_t index, uint16_t& value) override
    {
        return client.Read(controller, index, value);
    }
    RequestResult Write(uint16_t controller, uint16_t index, uint16_t value) override
    {
        return client.Write(controller, index, value);
    }
    std::string LastError() const override { return client.LastError(); }

private:
    GatewayClient client;
};

std::vector<int> Intervals(const BridgeConfig& config)
{
    std::vector<int> intervals;
    for (const ElementConfig& element : config.elements)
        intervals.push_back(element.intervalSeconds);
    return intervals;
}

// After a server was lost: tries after 1, 2 and 4 s, then every 8 s.
std::chrono::seconds RetryPause(int retry)
{
    return std::chrono::seconds(retry < 3 ? 1 << retry : 8);
}

void PrintLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Label(const ElementConfig& element)
{
    char id[8];
    std::snprintf(id, sizeof id, "0x%03x", element.controller);
    return std::string(id) + " " + ElsterTable[element.row].name;
}

}  // namespace

Bridge::Bridge(BridgeConfig bridgeConfig, MessageSink& messageSink, ServerPort* serverPort, LogFunction logFunction)
    : config(std::move(bridgeConfig)),
      sink(messageSink),
      log(logFunction ? std::move(logFunction) : LogFunction(PrintLine)),
      statusTopic(::StatusTopic(config.gateway)),
      ownServer(serverPort ? nullptr : std::make_unique<GatewayServer>(config)),
      server(serverPort ? *serverPort : *ownServer),
      scheduler(Intervals(config), Clock::now()),
      states(config.elements.size()),
      commands(config.elements.size())
{
    for (size_t i = 0; i < config.elements.size(); ++i) {
        valueTopics.push_back(ValueTopic(config.gateway, config.elements[i]));
        commandTopics[valueTopics[i] + "/set"] = CommandTopic{CommandQueue::Command::set, i};
        commandTopics[valueTopics[i] + "/get"] = CommandTopic{CommandQueue::Command::get, i};
    }
}

Bridge::~Bridge()
{
    Stop();
}

void Bridge::Start()
{
    if (!worker.joinable())
        worker = std::thread(&Bridge::Run, this);
}

void Bridge::Stop()
{
    {
        std::lock_guard<std::mutex> lock(queueLock);
        stopping = true;
    }
    queueChanged.notify_all();
    if (worker.joinable())
        worker.join();
}

std::vector<std::string> BridgeSubscriptions(const BridgeConfig& config)
{
    std::vector<std::string> topics;
    for (const ElementConfig& element : config.elements) {
        topics.push_back(ValueTopic(config.gateway, element) + "/set");
        topics.push_back(ValueTopic(config.gateway, element) + "/get");
    }
    topics.push_back(config.discoveryPrefix + "/status");
    return topics;
}

bool Bridge::ServerReachable() const
{
    std::lock_guard<std::mutex> lock(publishLock);
    return reachable;
}

size_t Bridge::PendingCommands() const
{
    std::lock_guard<std::mutex> lock(queueLock);
    return commands.Size();
}

void Bridge::Log(const std::string& line) const
{
    log(SafeText(line));
}

void Bridge::BrokerConnected()
{
    std::lock_guard<std::mutex> lock(publishLock);
    sink.Publish(statusTopic, reachable ? "online" : "offline", true);
    PublishDiscoveryLocked();
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i].known)
            sink.Publish(valueTopics[i], states[i].text, true);
    }
}

void Bridge::PublishDiscoveryLocked()
{
    for (const ElementConfig& element : config.elements)
        sink.Publish(DiscoveryTopic(config, element), JsonText(DiscoveryConfig(config, element)), true);
}

void Bridge::MessageArrived(const std::string& topic, const std::string& payload)
{
    if (topic == config.discoveryPrefix + "/status") {
        // Home Assistant (re)started and forgot the configs it was given.
        if (payload == "online") {
            std::lock_guard<std::mutex> lock(publishLock);
            PublishDiscoveryLocked();
        }
        return;
    }
    const auto found = commandTopics.find(topic);
    if (found == commandTopics.end())
        return;
    const CommandTopic& command = found->second;
    const bool set = command.kind == CommandQueue::Command::set;
    const std::string tooLong = PayloadSizeError(payload.size());
    if (!tooLong.empty()) {
        Result(command.element, false, tooLong, set ? "set" : "get");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueLock);
        if (set)
            commands.AddSet(command.element, payload);
        else
            commands.AddGet(command.element);
    }
    queueChanged.notify_all();
}

template <typename Work>
void Bridge::Guarded(const char* what, size_t element, Work&& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        Recover(what, element, error.what());
    } catch (...) {
        Recover(what, element, "unknown exception");
    }
}

void Bridge::Recover(const char* what, size_t element, const char* failure) noexcept
{
    ++recovered;
    try {
        server.Disconnect();
        std::string line = what;
        if (element < config.elements.size())
            line += " " + Label(config.elements[element]);
        Log(line + " failed: " + failure + "; the bridge goes on");
    } catch (...) {
        // Nothing is left to tell it with; the worker goes on regardless.
    }
}

bool Bridge::HandleNextCommand()
{
    CommandQueue::Command command;
    {
        std::lock_guard<std::mutex> lock(queueLock);
        if (!commands.Take(command))
            return false;
    }
    if (command.kind == CommandQueue::Command::set) {
        Guarded("set", command.element, [&] { HandleSet(command.element, command.payload); });
    } else {
        Guarded("get", command.element, [&] {
            if (ServerReachable())
                Poll(command.element, true);
        });
    }
    return true;
}

void Bridge::Run()
{
    std::unique_lock<std::mutex> lock(queueLock);
    while (!stopping) {
        if (!commands.Empty()) {
            lock.unlock();
            HandleNextCommand();
            lock.lock();
            continue;
        }
        const bool online = ServerReachable();
        const Clock::time_point next = online ? scheduler.NextDue() : retryAt;
        if (Clock::now() < next) {
            queueChanged.wait_until(lock, next);
            continue;
        }
        lock.unlock();
        if (online) {
            const size_t element = scheduler.NextElement();
            Guarded("read", element, [&] { Poll(element, false); });
            scheduler.Done(element, Clock::now());
        } else {
            Guarded("connect to the telegram server", noElement, [&] { TryServer(); });
        }
        lock.lock();
    }
}

bool Bridge::CountedRead(size_t element, uint16_t& raw, RequestResult& result)
{
    const ElementConfig& entry = config.elements[element];
    ++requests;
    result = server.Read(entry.controller, ElsterTable[entry.row].index, raw);
    if (result == RequestResult::unreachable) {
        LoseServer(server.LastError());
        return false;
    }
    return result == RequestResult::answered;
}

void Bridge::Poll(size_t element, bool always)
{
    uint16_t raw = 0;
    RequestResult result = RequestResult::answered;
    if (CountedRead(element, raw, result))
        Store(element, raw, always);
    else if (result != RequestResult::unreachable)
        NoteFailure(element, result);
}

void Bridge::Store(size_t element, uint16_t raw, bool always)
{
    char text[ValueTextSize];
    FormatValue(text, ElsterTable[config.elements[element].row].type, raw);
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(publishLock);
    ElementState& state = states[element];
    if (state.lastResult != RequestResult::answered) {
        Log(Label(config.elements[element]) + ": answers again");
        state.lastResult = RequestResult::answered;
    }
    const bool changed = !state.known || state.text != text;
    state.known = true;
    state.raw = raw;
    state.text = text;
    if (always || changed || !state.published ||
        now - state.publishedAt >= std::chrono::seconds(config.refreshSeconds)) {
        sink.Publish(valueTopics[element], state.text, true);
        state.published = true;
        state.publishedAt = now;
    }
}

void Bridge::NoteFailure(size_t element, RequestResult result)
{
    std::lock_guard<std::mutex> lock(publishLock);
    ElementState& state = states[element];
    ++state.failures;
    if (state.lastResult != result) {
        // Once per change: an element that no controller answers would
        // otherwise fill the log at every poll.
        Log(Label(config.elements[element]) + ": " +
            (result == RequestResult::refused ? std::string("refused (negative reply)") : RequestResultText(result)) +
            " (" + std::to_string(state.failures) + " failed reads so far)");
        state.lastResult = result;
    }
}

void Bridge::LoseServer(const std::string& reason)
{
    server.Disconnect();
    retries = 0;
    retryAt = Clock::now() + RetryPause(retries);
    std::lock_guard<std::mutex> lock(publishLock);
    if (!reachable)
        return;
    reachable = false;
    Log("telegram server lost: " + reason);
    sink.Publish(statusTopic, "offline", true);
}

void Bridge::TryServer()
{
    if (!server.Connect()) {
        ++retries;
        retryAt = Clock::now() + RetryPause(retries);
        return;
    }
    std::lock_guard<std::mutex> lock(publishLock);
    reachable = true;
    Log("telegram server " + config.serverHost + ":" + std::to_string(config.serverPort) + " reachable again");
    sink.Publish(statusTopic, "online", true);
}

void Bridge::Result(size_t element, bool ok, const std::string& valueOrError, const char* command)
{
    sink.Publish(valueTopics[element] + "/result", ResultPayload(ok, valueOrError), false);
    if (!ok)
        Log(std::string(command) + " " + Label(config.elements[element]) + ": " + valueOrError);
}

void Bridge::HandleSet(size_t element, const std::string& payload)
{
    const ElementConfig& entry = config.elements[element];
    const uint8_t type = ElsterTable[entry.row].type;
    const SetCheck check = CheckSetPayload(entry, payload);
    if (!check.ok) {
        Result(element, false, check.error);
        return;
    }
    const Clock::time_point now = Clock::now();
    std::string unchanged;
    std::string refusal;
    {
        std::lock_guard<std::mutex> lock(publishLock);
        ElementState& state = states[element];
        if (state.known && state.raw == check.raw) {
            // Nothing to write: the controller holds that value already.
            unchanged = state.text;
        } else if (!reachable) {
            refusal = "telegram server not reachable";
        } else if (state.written && now - state.writtenAt < std::chrono::seconds(config.writeIntervalSeconds)) {
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(
                state.writtenAt + std::chrono::seconds(config.writeIntervalSeconds) - now);
            refusal = "at most one write per " + std::to_string(config.writeIntervalSeconds) +
                      " s: try again in " + std::to_string(left.count() + 1) + " s";
        } else {
            state.written = true;
            state.writtenAt = now;
        }
    }
    if (!unchanged.empty()) {
        Result(element, true, unchanged);
        return;
    }
    if (!refusal.empty()) {
        Result(element, false, refusal);
        return;
    }
    ++requests;
    const RequestResult written = server.Write(entry.controller, ElsterTable[entry.row].index, check.raw);
    if (written == RequestResult::unreachable) {
        LoseServer(server.LastError());
        Result(element, false, "telegram server not reachable");
        return;
    }
    if (written != RequestResult::answered) {
        Result(element, false, written == RequestResult::refused ? "write refused" : RequestResultText(written));
        return;
    }
    // The server confirmed the write; the read-back shows what the controller holds.
    uint16_t readBack = 0;
    RequestResult read = RequestResult::answered;
    if (!CountedRead(element, readBack, read)) {
        Result(element, false, std::string("written, read-back: ") + RequestResultText(read));
        return;
    }
    Store(element, readBack, true);
    char text[ValueTextSize];
    FormatValue(text, type, readBack);
    if (readBack != check.raw) {
        Result(element, false, std::string("written, but the read-back gave ") + text);
        return;
    }
    Log("set " + Label(entry) + ": " + text);
    Result(element, true, text);
}
