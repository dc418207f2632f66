#include "mqttbridge/Bridge.h"

#include "can/IdTexts.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/GatewayServer.h"
#include "mqttbridge/Payloads.h"
#include "can/ComfortTelegram.h"
#include "can/CanFrame.h"
#include "can/SafeText.h"
#include "platform/Console.h"

#include <algorithm>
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

std::vector<int> Intervals(const BridgeConfig& config)
{
    std::vector<int> intervals;
    for (const ElementConfig& element : config.elements)
        intervals.push_back(element.intervalSeconds);
    return intervals;
}

void PrintLine(Priority priority, const std::string& line)
{
    ConsolePrint(priority, "%s\n", line.c_str());
}

std::string Label(const ElementConfig& element)
{
    return IdText(element.controller) + " " +
           (element.IsCounter() ? element.stem : std::string(ElsterTable[element.row].name));
}

// The identification query's value: the software number's low byte, then
// the version's.
std::string IdentificationText(uint16_t value)
{
    char text[48];
    std::snprintf(text, sizeof text, "0x%04x (software %u, version %u)", value, value >> 8u, value & 0xFFu);
    return text;
}

std::string SoftwareText(uint16_t number, uint16_t version)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d", static_cast<int16_t>(number), static_cast<int16_t>(version));
    return text;
}

// A figure of the bus with one decimal, as thermgate tells the load.
std::string DecimalText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Retained configs collected at a connect are bounded, whatever a broker
// holds under the discovery prefix.
constexpr size_t maxCollected = 100000;

}  // namespace

Bridge::Bridge(BridgeConfig bridgeConfig, MessageSink& messageSink, ServerPort* serverPort, LogFunction logFunction)
    : config(std::move(bridgeConfig))
    , sink(messageSink)
    , log(logFunction ? std::move(logFunction) : LogFunction(PrintLine))
    , statusTopic(::StatusTopic(config.gateway))
    , discoveryStatusTopic(config.discoveryPrefix + "/status")
    , ownServer(serverPort ? nullptr : std::make_unique<GatewayServer>(ClientFor(config)))
    , server(serverPort ? *serverPort : *ownServer)
    , scheduler(Intervals(config), Clock::now())
    , states(config.elements.size())
    , commands(config.elements.size())
    , serverLink([this] { ServerLost(); }, [this] { ServerBack(); })
    , writes(config.elements.size())
{
    for (size_t i = 0; i < config.elements.size(); ++i) {
        valueTopics.push_back(ValueTopic(config.gateway, config.elements[i]));
        commandTopics[valueTopics[i] + "/set"] = CommandTopic{CommandQueue::Command::set, i};
        commandTopics[valueTopics[i] + "/get"] = CommandTopic{CommandQueue::Command::get, i};
        controllers[config.elements[i].controller];
    }
    if (config.monitorPort == 0)
        return;
    MonitorStatistics::Settings settings;
    settings.host = config.serverHost;
    settings.port = config.monitorPort;
    settings.interval = std::chrono::seconds(config.statisticsIntervalSeconds);
    const std::string monitor = config.serverHost + ":" + std::to_string(config.monitorPort);
    monitorStatistics = std::make_unique<MonitorStatistics>(
        settings,
        [this](const SocketcandStatistics& statistics, Clock::time_point at) { PublishBusStatistics(statistics, at); },
        // The bridge's other entities do not depend on the monitor port:
        // only the bus's diagnostics stop (and expire in Home Assistant).
        [this](const std::string& reason) { Log(Priority::warning, "bus monitor lost: " + reason); },
        [this, monitor] { Log(Priority::note, "bus monitor " + monitor + " reachable again"); });
}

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
    for (const ElementConfig& element : config.elements) {
        topics.push_back(ValueTopic(config.gateway, element) + "/set");
        topics.push_back(ValueTopic(config.gateway, element) + "/get");
    }
    topics.push_back(config.discoveryPrefix + "/status");
    topics.push_back(DiscoveryWildcard(config));
    return topics;
}

bool Bridge::ServerReachable() const
{
    MutexLock lock(publishLock);
    return reachable;
}

size_t Bridge::PendingCommands() const
{
    MutexLock lock(queueLock);
    return commands.Size();
}

void Bridge::Log(Priority priority, const std::string& line) const
{
    log(priority, SafeText(line));
}

void Bridge::LogLimited(size_t element, const std::string& kind, Priority priority, const std::string& line)
{
    long left = 0;
    if (commandLines.Admit(std::to_string(element) + " " + kind, left))
        Log(priority, line + commandLines.MoreText(left));
}

void Bridge::BrokerConnected()
{
    {
        MutexLock lock(publishLock);
        configsOut = false;
        sink.Publish(statusTopic, reachable ? "online" : "offline", true);
        for (const auto& controller : controllers)
            sink.Publish(ControllerStatusTopic(config.gateway, controller.first),
                         controller.second.online ? "online" : "offline", true);
        for (size_t i = 0; i < states.size(); ++i) {
            if (states[i].known)
                sink.Publish(valueTopics[i], states[i].text, true);
        }
    }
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
        sink.Publish(topic, "", true);
    if (!ghosts.empty())
        Log(Priority::note, "deleted " + std::to_string(ghosts.size()) +
                                " retained topics of entities that the configuration no longer has");
    MutexLock lock(publishLock);
    configsOut = true;
    PublishDiscoveryLocked();
}

DiscoveryExtras Bridge::ExtrasLocked(const ElementConfig& element) const
{
    DiscoveryExtras extras;
    const auto controller = controllers.find(element.controller);
    if (controller != controllers.end())
        extras.controllerSoftware = controller->second.software;
    return extras;
}

void Bridge::PublishElementConfigLocked(size_t element)
{
    if (!configsOut)
        return;
    const ElementConfig& entry = config.elements[element];
    DiscoveryExtras extras = ExtrasLocked(entry);
    const ElementState& state = states[element];
    if (state.widened) {
        extras.widened = true;
        extras.min = state.widenedMin;
        extras.max = state.widenedMax;
    }
    sink.Publish(DiscoveryTopic(config, entry), JsonText(DiscoveryConfig(config, entry, extras)), true);
}

void Bridge::PublishDiscoveryLocked()
{
    if (!configsOut)
        return;
    // The bridge's device first: the controllers' devices name it.
    for (BridgeDiagnostic what : DiagnosticsOf(config))
        sink.Publish(DiagnosticDiscoveryTopic(config, what), JsonText(DiagnosticDiscoveryConfig(config, what)), true);
    for (size_t i = 0; i < config.elements.size(); ++i)
        PublishElementConfigLocked(i);
}

void Bridge::MessageArrived(const std::string& topic, const std::string& payload, bool retained)
{
    if (topic == discoveryStatusTopic) {
        // Home Assistant (re)started and forgot the configs it was given.
        if (payload == "online") {
            MutexLock lock(publishLock);
            PublishDiscoveryLocked();
        }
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
        Result(command.element, false, tooLong, set ? "set" : "get", "too long");
        return;
    }
    {
        MutexLock lock(queueLock);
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
        Log(Priority::warning, line + " failed: " + failure + "; the bridge goes on");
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
        Guarded("set", command.element, [&] { HandleSet(command.element, command.payload); });
    } else {
        Guarded("get", command.element, [&] {
            if (ServerReachable())
                Poll(command.element);
        });
    }
    return true;
}

bool Bridge::HeldDue(size_t& element, Clock::time_point& due) const
{
    bool any = false;
    for (size_t i = 0; i < writes.size(); ++i) {
        if (!writes[i].held)
            continue;
        const Clock::time_point at = writes[i].writtenAt + std::chrono::seconds(config.writeIntervalSeconds);
        if (!any || at < due) {
            any = true;
            element = i;
            due = at;
        }
    }
    return any;
}

void Bridge::Run()
{
    MutexLock lock(queueLock);
    while (!worker.IsStopRequested()) {
        if (!commands.Empty()) {
            lock.Unlock();
            HandleNextCommand();
            lock.Lock();
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (collecting && now >= collectUntil) {
            lock.Unlock();
            Guarded("publish the discovery configs", noElement, [&] { FinishCollecting(); });
            lock.Lock();
            continue;
        }
        if (now >= diagnosticsDue) {
            diagnosticsDue = now + diagnosticsPeriod;
            lock.Unlock();
            Guarded("publish the diagnostics", noElement, [&] { PublishDiagnostics(true); });
            lock.Lock();
            continue;
        }
        const bool online = ServerReachable();
        if (online && reconnected) {
            lock.Unlock();
            Guarded("ask the telegram server", noElement, [&] { Reconnected(); });
            lock.Lock();
            continue;
        }
        Clock::time_point next = diagnosticsDue;
        if (collecting)
            next = std::min(next, collectUntil);
        size_t heldElement = noElement;
        Clock::time_point heldDue{};
        if (online) {
            next = std::min(next, scheduler.NextDue());
            if (HeldDue(heldElement, heldDue))
                next = std::min(next, heldDue);
        } else {
            next = std::min(next, serverLink.NextAttempt());
        }
        if (now < next) {
            lock.WaitUntil(queueChanged, next);
            continue;
        }
        lock.Unlock();
        if (!online) {
            Guarded("connect to the telegram server", noElement, [&] { TryServer(); });
        } else if (heldElement != noElement && heldDue <= now) {
            Guarded("set", heldElement, [&] { WriteHeld(heldElement); });
        } else {
            const size_t element = scheduler.NextElement();
            Guarded("read", element, [&] { Poll(element); });
            scheduler.Done(element, Clock::now());
        }
        lock.Lock();
    }
}

void Bridge::Reconnected()
{
    reconnected = false;
    uint16_t value = 0;
    ++requests;
    const RequestResult result = server.Identify(value);
    if (result == RequestResult::cancelled)
        return;
    if (result == RequestResult::unreachable) {
        LoseServer(server.LastError());
        return;
    }
    {
        MutexLock lock(publishLock);
        requestTimes.push_back(Clock::now());
        identification = result == RequestResult::answered ? IdentificationText(value) : "none";
    }
    AskSoftware();
    if (!ServerReachable())
        return;
    scheduler.Sweep();
    PublishDiagnostics(false);
}

void Bridge::AskSoftware()
{
    std::vector<uint16_t> ids;
    {
        MutexLock lock(publishLock);
        for (const auto& controller : controllers) {
            if (!controller.second.softwareAsked)
                ids.push_back(controller.first);
        }
    }
    for (uint16_t id : ids) {
        uint16_t number = 0, version = 0;
        const RequestResult numberRead = CountedRequest(id, false, software_number_index, number);
        if (numberRead == RequestResult::unreachable || numberRead == RequestResult::cancelled)
            return;
        RequestResult versionRead = RequestResult::refused;
        if (numberRead == RequestResult::answered) {
            versionRead = CountedRequest(id, false, software_version_index, version);
            if (versionRead == RequestResult::unreachable || versionRead == RequestResult::cancelled)
                return;
        }
        MutexLock lock(publishLock);
        ControllerState& controller = controllers[id];
        controller.softwareAsked = true;
        if (versionRead != RequestResult::answered || number == value_not_available || version == value_not_available)
            continue;
        controller.software = SoftwareText(number, version);
        // The configs published before knew no software.
        for (size_t i = 0; i < config.elements.size(); ++i) {
            if (config.elements[i].controller == id)
                PublishElementConfigLocked(i);
        }
    }
}

RequestResult Bridge::CountedRequest(uint16_t controller, bool write, uint16_t index, uint16_t& value)
{
    ++requests;
    const RequestResult result = write ? server.Write(controller, index, value) : server.Read(controller, index, value);
    {
        const Clock::time_point now = Clock::now();
        MutexLock lock(publishLock);
        requestTimes.push_back(now);
        // A cancelled request failed nowhere: the bridge stops.
        if (result != RequestResult::answered && result != RequestResult::cancelled)
            failureTimes.push_back(now);
    }
    if (result == RequestResult::unreachable)
        LoseServer(server.LastError());
    return result;
}

void Bridge::Poll(size_t element)
{
    const ElementConfig& entry = config.elements[element];
    ReadOutcome outcome;
    if (entry.IsCounter())
        outcome = ReadCounter(element);
    else
        outcome.result = CountedRequest(entry.controller, false, ElsterTable[entry.row].index, outcome.raw);
    // The server is lost (told already), or the bridge stops: nothing was
    // learnt of the element or its controller.
    if (outcome.result == RequestResult::unreachable || outcome.result == RequestResult::cancelled)
        return;
    // Only the controller's silence counts against it: the negative reply
    // (no controller answered) or no reply in time. A garbled reply or a
    // lost connection is the way's fault, not the controller's.
    if (outcome.result == RequestResult::answered || outcome.result == RequestResult::refused ||
        outcome.result == RequestResult::timedOut)
        NoteAnswer(entry.controller, outcome.result == RequestResult::answered);
    if (outcome.result != RequestResult::answered)
        NoteFailure(element, outcome.result);
    else if (entry.IsCounter())
        StoreTotal(element, outcome);
    else
        Store(element, outcome.raw);
}

Bridge::ReadOutcome Bridge::ReadCounter(size_t element)
{
    // The kWh part rolls over into the MWh part between two reads now and
    // then; reading the MWh part on both sides of the kWh part tells when.
    const ElementConfig& entry = config.elements[element];
    const uint16_t kwhIndex = ElsterTable[entry.row].index;
    const uint16_t mwhIndex = ElsterTable[entry.mwhRow].index;
    ReadOutcome outcome;
    uint16_t mwhBefore = 0, kwh = 0, mwh = 0;
    if ((outcome.result = CountedRequest(entry.controller, false, mwhIndex, mwhBefore)) != RequestResult::answered ||
        (outcome.result = CountedRequest(entry.controller, false, kwhIndex, kwh)) != RequestResult::answered ||
        (outcome.result = CountedRequest(entry.controller, false, mwhIndex, mwh)) != RequestResult::answered)
        return outcome;
    if (mwh != mwhBefore &&
        (outcome.result = CountedRequest(entry.controller, false, kwhIndex, kwh)) != RequestResult::answered)
        return outcome;
    const int16_t mwhValue = static_cast<int16_t>(mwh);
    const int16_t kwhValue = static_cast<int16_t>(kwh);
    outcome.available = mwh != value_not_available && kwh != value_not_available && mwhValue >= 0 && kwhValue >= 0;
    outcome.total = static_cast<long long>(mwhValue) * 1000 + kwhValue;
    return outcome;
}

void Bridge::NoteAnswer(uint16_t controller, bool answered)
{
    MutexLock lock(publishLock);
    ControllerState& state = controllers[controller];
    if (answered) {
        state.misses = 0;
        if (!state.online) {
            state.online = true;
            Log(Priority::note, "controller " + IdText(controller) + " answers again: online");
            sink.Publish(ControllerStatusTopic(config.gateway, controller), "online", true);
        }
        return;
    }
    ++state.misses;
    if (state.online && state.misses >= missesForOffline) {
        state.online = false;
        Log(Priority::warning, "controller " + IdText(controller) + ": no answer to " + std::to_string(state.misses) +
                                   " reads in a row: offline");
        sink.Publish(ControllerStatusTopic(config.gateway, controller), "offline", true);
    }
}

void Bridge::Store(size_t element, uint16_t raw)
{
    char text[ValueTextSize];
    FormatValue(text, ElsterTable[config.elements[element].row].type, raw);
    MutexLock lock(publishLock);
    ElementState& state = states[element];
    if (state.lastResult != RequestResult::answered) {
        Log(Priority::note, Label(config.elements[element]) + ": answers again");
        state.lastResult = RequestResult::answered;
    }
    state.known = true;
    state.raw = raw;
    state.text = text;
    WidenIfOutside(element, raw);
    // Every value read goes out, changed or not: Home Assistant's expiry
    // starts again only when a message arrives.
    sink.Publish(valueTopics[element], state.text, true);
}

void Bridge::WidenIfOutside(size_t element, uint16_t raw)
{
    const ElementConfig& entry = config.elements[element];
    const uint8_t type = ElsterTable[entry.row].type;
    if (!entry.hasLimits || std::string(ComponentOf(entry)) != "number" || raw == value_not_available)
        return;
    ElementState& state = states[element];
    const double lowest = state.widened ? state.widenedMin : entry.min;
    const double highest = state.widened ? state.widenedMax : entry.max;
    const double value = NumericValue(type, raw);
    if (value >= lowest && value <= highest)
        return;
    // Home Assistant drops a number's value outside its limits, so that
    // the entity would never show one.
    if (!state.widened)
        Log(Priority::warning, Label(entry) + ": the value " + NumberText(value) + " lies outside min " +
                                   NumberText(entry.min) + " to max " + NumberText(entry.max) +
                                   ": announced with limits widened to hold it");
    state.widened = true;
    state.widenedMin = std::min(lowest, value);
    state.widenedMax = std::max(highest, value);
    PublishElementConfigLocked(element);
}

void Bridge::StoreTotal(size_t element, const ReadOutcome& outcome)
{
    const ElementConfig& entry = config.elements[element];
    MutexLock lock(publishLock);
    ElementState& state = states[element];
    if (state.lastResult != RequestResult::answered) {
        Log(Priority::note, Label(entry) + ": answers again");
        state.lastResult = RequestResult::answered;
    }
    if (!outcome.available) {
        sink.Publish(valueTopics[element], "not available", true);
        return;
    }
    if (state.known && outcome.total < state.total) {
        // Home Assistant takes any decrease of a total_increasing sensor
        // for a new cycle of the meter; a small one is a misread.
        if (outcome.total * 2 >= state.total) {
            if (!state.decreaseTold)
                Log(Priority::warning, Label(entry) + ": " + std::to_string(outcome.total) + " kWh is below the " +
                                           std::to_string(state.total) + " kWh published last: not published");
            state.decreaseTold = true;
            return;
        }
        Log(Priority::warning, Label(entry) + ": " + std::to_string(outcome.total) + " kWh after " +
                                   std::to_string(state.total) + " kWh: taken as a reset of the counter");
    }
    state.known = true;
    state.total = outcome.total;
    state.text = std::to_string(outcome.total);
    state.decreaseTold = false;
    sink.Publish(valueTopics[element], state.text, true);
}

void Bridge::NoteFailure(size_t element, RequestResult result)
{
    const std::string what =
        result == RequestResult::refused ? std::string("refused (negative reply)") : RequestResultText(result);
    {
        MutexLock lock(publishLock);
        ElementState& state = states[element];
        ++state.failures;
        if (state.lastResult != result) {
            // Once per change: an element that no controller answers would
            // otherwise fill the log at every poll.
            Log(Priority::warning, Label(config.elements[element]) + ": " + what + " (" +
                                       std::to_string(state.failures) + " failed reads so far)");
            state.lastResult = result;
        }
    }
    NoteError("read " + Label(config.elements[element]) + ": " + what);
}

void Bridge::NoteError(const std::string& text)
{
    {
        MutexLock lock(publishLock);
        if (lastError == text)
            return;
        lastError = text;
    }
    PublishDiagnostics(false);
}

void Bridge::PublishDiagnostics(bool always)
{
    MutexLock lock(publishLock);
    const Clock::time_point minuteAgo = Clock::now() - std::chrono::minutes(1);
    for (auto* times : {&requestTimes, &failureTimes}) {
        while (!times->empty() && times->front() < minuteAgo)
            times->pop_front();
    }
    const std::string connectivity = reachable ? "on" : "off";
    const std::string error = lastError.empty() ? "none" : SafeText(lastError);
    const std::string identified = identification.empty() ? "none" : identification;
    const std::string changing = connectivity + "\n" + error + "\n" + identified;
    if (!always && changing == publishedDiagnostics)
        return;
    publishedDiagnostics = changing;
    sink.Publish(DiagnosticTopic(config.gateway, BridgeDiagnostic::connectivity), connectivity, true);
    sink.Publish(DiagnosticTopic(config.gateway, BridgeDiagnostic::requests), std::to_string(requestTimes.size()),
                 true);
    sink.Publish(DiagnosticTopic(config.gateway, BridgeDiagnostic::failedRequests), std::to_string(failureTimes.size()),
                 true);
    sink.Publish(DiagnosticTopic(config.gateway, BridgeDiagnostic::lastError), error, true);
    sink.Publish(DiagnosticTopic(config.gateway, BridgeDiagnostic::identification), identified, true);
}

void Bridge::PublishBusStatistics(const SocketcandStatistics& statistics, Clock::time_point at)
{
    BusReading reading;
    reading.frames = statistics.rx + statistics.tx;
    reading.unanswered = statistics.unanswered;
    reading.busLoadPercent = statistics.busLoadPercent;
    reading.uptimeSeconds = statistics.uptimeSeconds;
    reading.at = at;
    const BusFigures figures = busRates.Add(reading);
    sink.Publish(DiagnosticTopic(config.gateway, BridgeDiagnostic::busLoad), DecimalText(figures.busLoadPercent), true);
    if (!figures.hasRates)
        return;
    sink.Publish(DiagnosticTopic(config.gateway, BridgeDiagnostic::busFrames), DecimalText(figures.framesPerMinute),
                 true);
    sink.Publish(DiagnosticTopic(config.gateway, BridgeDiagnostic::busUnanswered),
                 DecimalText(figures.unansweredPerMinute), true);
}

void Bridge::LoseServer(const std::string& reason)
{
    server.Disconnect();
    lossReason = reason;
    serverLink.Lose();
}

void Bridge::ServerLost()
{
    {
        MutexLock lock(publishLock);
        reachable = false;
        Log(Priority::warning, "telegram server lost: " + lossReason);
        sink.Publish(statusTopic, "offline", true);
    }
    NoteError("telegram server lost: " + lossReason);
    PublishDiagnostics(false);
}

void Bridge::TryServer()
{
    if (!server.Connect()) {
        serverLink.Attempted(LinkSupervisor::Attempt::failed);
        return;
    }
    reconnected = true;
    serverLink.Attempted(LinkSupervisor::Attempt::restored);
}

void Bridge::ServerBack()
{
    {
        MutexLock lock(publishLock);
        reachable = true;
        Log(Priority::note,
            "telegram server " + config.serverHost + ":" + std::to_string(config.serverPort) + " reachable again");
        sink.Publish(statusTopic, "online", true);
    }
    PublishDiagnostics(false);
}

void Bridge::Result(size_t element, bool ok, const std::string& valueOrError, const char* command, const char* kind)
{
    sink.Publish(valueTopics[element] + "/result", ResultPayload(ok, valueOrError), false);
    if (!ok) {
        const std::string line = std::string(command) + " " + Label(config.elements[element]) + ": " + valueOrError;
        LogLimited(element, std::string(command) + " " + kind, Priority::warning, line);
        NoteError(line);
    }
}

void Bridge::Queued(size_t element, const std::string& text, Clock::time_point due)
{
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(due - Clock::now() + std::chrono::seconds(1) -
                                                                       std::chrono::nanoseconds(1));
    const long seconds = std::max<long>(1, static_cast<long>(left.count()));
    nlohmann::ordered_json result;
    result["ok"] = true;
    result["queued"] = true;
    result["value"] = SafeText(text);
    result["in"] = seconds;
    sink.Publish(valueTopics[element] + "/result", JsonText(result), false);
    LogLimited(element, "set held", Priority::note,
               "set " + Label(config.elements[element]) + ": " + text + " held for " + std::to_string(seconds) +
                   " s (at most one write per " + std::to_string(config.writeIntervalSeconds) + " s)");
}

void Bridge::Republish(size_t element)
{
    MutexLock lock(publishLock);
    if (states[element].known)
        sink.Publish(valueTopics[element], states[element].text, true);
}

void Bridge::HandleSet(size_t element, const std::string& payload)
{
    const ElementConfig& entry = config.elements[element];
    const SetCheck check = CheckSetPayload(entry, payload);
    if (!check.ok) {
        Result(element, false, check.error, "set", check.kind);
        Republish(element);
        return;
    }
    char text[ValueTextSize];
    FormatValue(text, ElsterTable[entry.row].type, check.raw);
    WriteState& write = writes[element];
    std::string unchanged;
    bool online = true;
    {
        MutexLock lock(publishLock);
        if (states[element].known && states[element].raw == check.raw)
            unchanged = states[element].text;
        online = reachable;
    }
    if (!unchanged.empty()) {
        // Nothing to write: the controller holds that value already, and a
        // set held before is overtaken.
        write.held = false;
        Result(element, true, unchanged);
        return;
    }
    if (!online) {
        Result(element, false, "telegram server not reachable", "set", "unreachable");
        Republish(element);
        return;
    }
    const Clock::time_point due = write.writtenAt + std::chrono::seconds(config.writeIntervalSeconds);
    if (write.written && Clock::now() < due) {
        // The last set wins: it waits for the interval instead of being
        // refused, so that a quick correction is not lost.
        if (!write.held || write.heldRaw != check.raw) {
            write.held = true;
            write.heldRaw = check.raw;
            write.heldText = text;
        }
        Queued(element, write.heldText, due);
        Republish(element);
        return;
    }
    write.held = false;
    Write(element, check.raw);
}

void Bridge::WriteHeld(size_t element)
{
    WriteState& write = writes[element];
    write.held = false;
    std::string unchanged;
    {
        MutexLock lock(publishLock);
        if (states[element].known && states[element].raw == write.heldRaw)
            unchanged = states[element].text;
    }
    if (!unchanged.empty()) {
        Result(element, true, unchanged);
        return;
    }
    Write(element, write.heldRaw);
}

void Bridge::Write(size_t element, uint16_t raw)
{
    const ElementConfig& entry = config.elements[element];
    WriteState& write = writes[element];
    write.written = true;
    write.writtenAt = Clock::now();
    uint16_t value = raw;
    // The server answers a write only once it has read the value back from
    // the controller: its positive reply is the confirmation.
    const RequestResult written = CountedRequest(entry.controller, true, ElsterTable[entry.row].index, value);
    // The bridge stops: whether the write took is unknown, and the broker
    // hears of it no more than of a set that came too late.
    if (written == RequestResult::cancelled)
        return;
    if (written == RequestResult::unreachable) {
        Result(element, false, "telegram server not reachable", "set", "unreachable");
        Republish(element);
        return;
    }
    if (written != RequestResult::answered) {
        Result(element, false, written == RequestResult::refused ? "write refused" : RequestResultText(written), "set",
               "write failed");
        Republish(element);
        return;
    }
    NoteAnswer(entry.controller, true);
    Store(element, raw);
    char text[ValueTextSize];
    FormatValue(text, ElsterTable[entry.row].type, raw);
    Log(Priority::note, "set " + Label(entry) + ": " + text);
    Result(element, true, text);
}
