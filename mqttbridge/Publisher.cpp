#include "mqttbridge/Publisher.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "can/IdTexts.h"
#include "can/SafeText.h"
#include "mqttbridge/ControlState.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/Payloads.h"

namespace {

// A figure of the bus with one decimal, as thermgate tells the load.
std::string DecimalText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

Publisher::Publisher(const BridgeConfig& bridgeConfig, MessageSink& messageSink, LogFunction logFunction,
                     std::vector<std::unique_ptr<Entity>> made)
    : config(bridgeConfig)
    , sink(messageSink)
    , log(std::move(logFunction))
    , statusTopic(::StatusTopic(bridgeConfig.gateway))
    , entities(std::move(made))
{
    MutexLock guard(lock);
    for (const std::unique_ptr<Entity>& entity : entities) {
        valueTopics.push_back(entity->ValueTopic());
        labels.push_back(entity->Label());
        setTopics.push_back(entity->SetTopics());
        reads.push_back(entity->Reads());
        controllerOf.push_back(entity->Controller());
        controllers[entity->Controller()];
    }
}

void Publisher::Log(Priority priority, const std::string& line) const
{
    log(priority, SafeText(line));
}

void Publisher::BrokerConnected()
{
    MutexLock guard(lock);
    configsOut = false;
    sink.Publish(statusTopic, reachable ? "online" : "offline", true);
    for (const auto& controller : controllers)
        sink.Publish(ControllerStatusTopic(config.gateway, controller.first),
                     controller.second.online ? "online" : "offline", true);
    for (size_t i = 0; i < entities.size(); ++i) {
        Output out(*this, i);
        entities[i]->PublishStates(out);
    }
}

void Publisher::ConfigsOut()
{
    MutexLock guard(lock);
    configsOut = true;
    PublishDiscoveryLocked();
}

void Publisher::PublishDiscovery()
{
    MutexLock guard(lock);
    PublishDiscoveryLocked();
}

void Publisher::Delete(const std::string& topic)
{
    sink.Publish(topic, "", true);
}

void Publisher::PublishEntityConfigLocked(size_t entity)
{
    if (!configsOut)
        return;
    DiscoveryExtras extras;
    const auto controller = controllers.find(controllerOf[entity]);
    if (controller != controllers.end())
        extras.controllerSoftware = controller->second.software;
    const Entity& made = *entities[entity];
    sink.Publish(made.DiscoveryTopicName(), JsonText(made.DiscoveryPayload(extras)), true);
}

void Publisher::PublishDiscoveryLocked()
{
    if (!configsOut)
        return;
    // The bridge's device first: the controllers' devices name it.
    for (BridgeDiagnostic what : DiagnosticsOf(config))
        sink.Publish(DiagnosticDiscoveryTopic(config, what), JsonText(DiagnosticDiscoveryConfig(config, what)), true);
    for (size_t i = 0; i < entities.size(); ++i)
        PublishEntityConfigLocked(i);
}

void Publisher::Answered(size_t entity, const std::vector<ReadValues>& values)
{
    MutexLock guard(lock);
    Output out(*this, entity);
    entities[entity]->Answered(values, out);
}

void Publisher::Failed(size_t entity, RequestResult result)
{
    std::string error;
    {
        MutexLock guard(lock);
        Output out(*this, entity);
        error = entities[entity]->Failed(result, out);
    }
    NoteError(error);
}

void Publisher::NoteAnswer(uint16_t controller, bool answered)
{
    MutexLock guard(lock);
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

std::vector<uint16_t> Publisher::SoftwareToAsk() const
{
    MutexLock guard(lock);
    std::vector<uint16_t> ids;
    for (const auto& controller : controllers) {
        if (!controller.second.softwareAsked)
            ids.push_back(controller.first);
    }
    return ids;
}

void Publisher::SoftwareAsked(uint16_t id, const std::string& software)
{
    MutexLock guard(lock);
    ControllerState& controller = controllers[id];
    controller.softwareAsked = true;
    if (software.empty())
        return;
    controller.software = software;
    // The configs published before knew no software.
    for (size_t i = 0; i < entities.size(); ++i) {
        if (controllerOf[i] == id)
            PublishEntityConfigLocked(i);
    }
}

bool Publisher::Reachable() const
{
    MutexLock guard(lock);
    return reachable;
}

void Publisher::ServerLost(const std::string& reason)
{
    {
        MutexLock guard(lock);
        reachable = false;
        serverAnswered = false;
        Log(Priority::warning, "telegram server lost: " + reason);
        sink.Publish(statusTopic, "offline", true);
    }
    NoteError("telegram server lost: " + reason);
    PublishDiagnostics(false);
}

void Publisher::ServerBack(const std::string& server)
{
    {
        MutexLock guard(lock);
        reachable = true;
        Log(Priority::note, "telegram server " + server + " reachable again");
        sink.Publish(statusTopic, "online", true);
    }
    PublishDiagnostics(false);
}

void Publisher::ServerAnswered()
{
    {
        MutexLock guard(lock);
        if (serverAnswered && lastError.empty())
            return;
        serverAnswered = true;
        lastError.clear();
    }
    PublishDiagnostics(false);
}

void Publisher::Ended()
{
    {
        // A set still held is never written now: its control must not go on
        // showing it as pending (retained) while the controller holds
        // another value.
        MutexLock guard(lock);
        for (size_t entity = 0; entity < entities.size(); ++entity) {
            ControlState* control = entities[entity]->Control();
            if (control == nullptr || !control->Pending())
                continue;
            Log(Priority::warning, "set " + labels[entity] + ": not written: the bridge stopped first");
            Output out(*this, entity);
            control->Failed("not written: the bridge stopped first", out);
        }
    }
    sink.Publish(statusTopic, "offline", true);
}

void Publisher::CountRequest(Clock::time_point at, bool failed)
{
    MutexLock guard(lock);
    requestTimes.push_back(at);
    if (failed)
        failureTimes.push_back(at);
}

void Publisher::Identified(const std::string& text)
{
    MutexLock guard(lock);
    identification = text;
}

void Publisher::NoteError(const std::string& text)
{
    {
        MutexLock guard(lock);
        if (lastError == text)
            return;
        lastError = text;
    }
    PublishDiagnostics(false);
}

void Publisher::PublishDiagnostics(bool always)
{
    MutexLock guard(lock);
    const Clock::time_point minuteAgo = Clock::now() - std::chrono::minutes(1);
    for (auto* times : {&requestTimes, &failureTimes}) {
        while (!times->empty() && times->front() < minuteAgo)
            times->pop_front();
    }
    const std::string connectivity = reachable && serverAnswered ? "on" : "off";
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

void Publisher::PublishBusStatistics(const SocketcandStatistics& statistics, Clock::time_point at)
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
