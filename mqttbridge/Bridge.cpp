#include "mqttbridge/Bridge.h"

#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"
#include "mqttbridge/Discovery.h"
#include "values/ValueParse.h"

#include <nlohmann/json.hpp>

#include <cstdio>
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

void Log(const std::string& line)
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

// The number a numeric type's value stands for, as its text shows it.
double NumericValue(uint8_t type, uint16_t raw)
{
    const int16_t value = static_cast<int16_t>(raw);
    switch (type) {
        case et_dec_val:
            return value / 10.0;
        case et_cent_val:
            return value / 100.0;
        case et_mil_val:
            return value / 1000.0;
        case et_byte:
            return static_cast<int8_t>(raw & 0xFF);
        case et_little_endian:
            return (raw & 0xFF) * 256 + (raw >> 8);
        case et_dev_nr:
            return raw + 1;
        default:
            return value;
    }
}

std::string NumberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

Bridge::Bridge(BridgeConfig bridgeConfig, MessageSink& messageSink)
    : config(std::move(bridgeConfig)),
      sink(messageSink),
      statusTopic(::StatusTopic(config.gateway)),
      client(ClientFor(config)),
      scheduler(Intervals(config), Clock::now()),
      states(config.elements.size())
{
    for (size_t i = 0; i < config.elements.size(); ++i) {
        valueTopics.push_back(ValueTopic(config.gateway, config.elements[i]));
        commandTopics[valueTopics[i] + "/set"] = Command{Command::set, i, ""};
        commandTopics[valueTopics[i] + "/get"] = Command{Command::get, i, ""};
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
        sink.Publish(DiscoveryTopic(config, element), DiscoveryConfig(config, element).dump(), true);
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
    Command command = found->second;
    command.payload = payload;
    {
        std::lock_guard<std::mutex> lock(queueLock);
        commands.push_back(std::move(command));
    }
    queueChanged.notify_all();
}

void Bridge::Run()
{
    std::unique_lock<std::mutex> lock(queueLock);
    while (!stopping) {
        if (!commands.empty()) {
            const Command command = std::move(commands.front());
            commands.pop_front();
            lock.unlock();
            if (command.kind == Command::set)
                HandleSet(command.element, command.payload);
            else if (ServerReachable())
                Poll(command.element, true);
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
            Poll(element, false);
            scheduler.Done(element, Clock::now());
        } else {
            TryServer();
        }
        lock.lock();
    }
}

bool Bridge::CountedRead(size_t element, uint16_t& raw, RequestResult& result)
{
    const ElementConfig& entry = config.elements[element];
    ++requests;
    result = client.Read(entry.controller, ElsterTable[entry.row].index, raw);
    if (result == RequestResult::unreachable) {
        LoseServer(client.LastError());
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
    client.Disconnect();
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
    if (!client.Connect()) {
        ++retries;
        retryAt = Clock::now() + RetryPause(retries);
        return;
    }
    std::lock_guard<std::mutex> lock(publishLock);
    reachable = true;
    Log("telegram server " + config.serverHost + ":" + std::to_string(config.serverPort) + " reachable again");
    sink.Publish(statusTopic, "online", true);
}

void Bridge::Result(size_t element, bool ok, const std::string& valueOrError)
{
    nlohmann::ordered_json result;
    result["ok"] = ok;
    result[ok ? "value" : "error"] = valueOrError;
    sink.Publish(valueTopics[element] + "/result", result.dump(), false);
    if (!ok)
        Log("set " + Label(config.elements[element]) + ": " + valueOrError);
}

void Bridge::HandleSet(size_t element, const std::string& payload)
{
    const ElementConfig& entry = config.elements[element];
    const uint8_t type = ElsterTable[entry.row].type;
    if (!entry.writable) {
        Result(element, false, "not writable");
        return;
    }
    ParsedValue parsed = ParseValue(type, payload);
    double lowest = 0, highest = 0, resolution = 0;
    const bool numeric = NumericRange(type, lowest, highest, resolution);
    // Home Assistant sends whole numbers of a number entity as "45.0".
    if (!parsed.Ok() && numeric && resolution >= 1 && payload.size() > 2 &&
        payload.compare(payload.size() - 2, 2, ".0") == 0)
        parsed = ParseValue(type, payload.substr(0, payload.size() - 2));
    if (!parsed.Ok()) {
        Result(element, false, ParseErrorMessage(type, payload, parsed.status));
        return;
    }
    if (numeric && entry.hasLimits) {
        const double value = NumericValue(type, parsed.value);
        if (value < entry.min - 1e-9 || value > entry.max + 1e-9) {
            Result(element, false, "out of range: " + NumberText(entry.min) + " to " + NumberText(entry.max));
            return;
        }
    }
    const Clock::time_point now = Clock::now();
    std::string unchanged;
    std::string refusal;
    {
        std::lock_guard<std::mutex> lock(publishLock);
        ElementState& state = states[element];
        if (state.known && state.raw == parsed.value) {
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
    const RequestResult written = client.Write(entry.controller, ElsterTable[entry.row].index, parsed.value);
    if (written == RequestResult::unreachable) {
        LoseServer(client.LastError());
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
    if (readBack != parsed.value) {
        Result(element, false, std::string("written, but the read-back gave ") + text);
        return;
    }
    Log("set " + Label(entry) + ": " + text);
    Result(element, true, text);
}
