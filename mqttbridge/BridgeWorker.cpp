// The bridge's worker: its loop, and every request it makes to the
// telegram server (the reads of the elements, the writes of the sets, the
// questions after a connect).
#include "mqttbridge/Bridge.h"

#include "can/ComfortTelegram.h"
#include "dictionary/ValueFormat.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t noEntity = static_cast<size_t>(-1);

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

}  // namespace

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
        if (!heardSlots.Empty()) {
            std::vector<HeardValue> heard;
            heardSlots.Take(heard);
            lock.Unlock();
            Guarded("take the values heard", noEntity, [&] { TakeHeard(heard); });
            lock.Lock();
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (collecting && now >= collectUntil) {
            lock.Unlock();
            Guarded("publish the discovery configs", noEntity, [&] { FinishCollecting(); });
            lock.Lock();
            continue;
        }
        if (now >= diagnosticsDue) {
            diagnosticsDue = now + diagnosticsPeriod;
            lock.Unlock();
            Guarded("publish the diagnostics", noEntity, [&] { publisher.PublishDiagnostics(true); });
            lock.Lock();
            continue;
        }
        const bool online = ServerReachable();
        if (online && reconnected) {
            lock.Unlock();
            Guarded("ask the telegram server", noEntity, [&] { Reconnected(); });
            lock.Lock();
            continue;
        }
        Clock::time_point next = diagnosticsDue;
        if (collecting)
            next = std::min(next, collectUntil);
        PollScheduler& scheduler = elementReads.Schedule();
        Clock::time_point heldDue{};
        if (online) {
            next = std::min(next, scheduler.NextDue());
            if (commands.NextHeld(heldDue))
                next = std::min(next, heldDue);
        } else {
            next = std::min(next, serverLink.NextAttempt());
        }
        if (now < next) {
            lock.WaitUntil(queueChanged, next);
            continue;
        }
        // A held set falls due only while the server is reachable: it waits
        // through an outage instead of being refused.
        CommandQueue::Command held;
        const bool heldNow = online && commands.TakeHeld(held, now);
        lock.Unlock();
        if (!online) {
            Guarded("connect to the telegram server", noEntity, [&] { TryServer(); });
        } else if (heldNow) {
            Guarded("set", held.element, [&] { Setting(held.element, held.payload, true); });
        } else {
            const size_t read = scheduler.NextElement();
            const Clock::time_point readAt = Clock::now();
            Guarded("read", readers[read].empty() ? noEntity : readers[read].front(), [&] { ReadScheduled(read); });
            scheduler.Done(read, readAt, Clock::now());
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
    // The identification counts in the last minute's requests, but never
    // as a failure: a server without one refuses it.
    publisher.CountRequest(Clock::now(), false);
    publisher.Identified(result == RequestResult::answered ? IdentificationText(value) : "none");
    if (result == RequestResult::answered)
        publisher.ServerAnswered();
    AskSoftware();
    if (!ServerReachable())
        return;
    elementReads.Schedule().Sweep(Clock::now());
    publisher.PublishDiagnostics(false);
}

void Bridge::AskSoftware()
{
    for (uint16_t id : publisher.SoftwareToAsk()) {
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
        const bool known =
            versionRead == RequestResult::answered && number != value_not_available && version != value_not_available;
        publisher.SoftwareAsked(id, known ? SoftwareText(number, version) : "");
    }
}

RequestResult Bridge::CountedRequest(uint16_t controller, bool write, uint16_t index, uint16_t& value)
{
    ++requests;
    const RequestResult result = write ? server.Write(controller, index, value) : server.Read(controller, index, value);
    // A cancelled request failed nowhere: the bridge stops.
    publisher.CountRequest(Clock::now(), result != RequestResult::answered && result != RequestResult::cancelled);
    if (result == RequestResult::answered)
        publisher.ServerAnswered();
    if (result == RequestResult::unreachable)
        LoseServer(server.LastError());
    if (write && result == RequestResult::answered)
        TakeWritten(controller, index, value);
    return result;
}

void Bridge::TakeWritten(uint16_t controller, uint16_t index, uint16_t value)
{
    // The server confirms a write only after reading the value back, so it
    // is what the controller holds: an answer of the element for every
    // other entity built from it (the set's own entity is told when all of
    // its writes are made). Otherwise a climate would take the mode and set
    // point its select or number had overwritten from the last read at its
    // room temperature's next read (and plan a held set by them).
    for (size_t read = 0; read < elementReads.Size(); ++read) {
        const ElementRead& element = elementReads[read];
        if (element.controller != controller || element.index != index || element.carryIndex >= 0)
            continue;
        ReadValues values;
        values.value = value;
        elementReads.Took(read, values);
        for (size_t entity : readers[read]) {
            std::vector<ReadValues> latest;
            if (entity != settingEntity && elementReads.LastAnswers(publisher.ReadsOf(entity), latest))
                publisher.Answered(entity, latest);
        }
    }
}

void Bridge::Setting(size_t entity, const std::string& payload, bool wasHeld)
{
    settingEntity = entity;
    HandleSet(entity, payload, wasHeld);
    settingEntity = noEntity;
}

ReadValues Bridge::ReadElement(size_t read)
{
    const ElementRead& element = elementReads[read];
    const ReadValues values = ElementReads::Read(element, [this](uint16_t controller, uint16_t index, uint16_t& value) {
        return CountedRequest(controller, false, index, value);
    });
    // The server is lost (told already), or the bridge stops: nothing was
    // learnt of the element or its controller.
    if (values.result == RequestResult::unreachable || values.result == RequestResult::cancelled)
        return values;
    // Only the controller's silence counts against it: the negative reply
    // (no controller answered) or no reply in time. A garbled reply or a
    // lost connection is the way's fault, not the controller's.
    if (values.result == RequestResult::answered || values.result == RequestResult::refused ||
        values.result == RequestResult::timedOut)
        publisher.NoteAnswer(element.controller, values.result == RequestResult::answered);
    return values;
}

void Bridge::ReadScheduled(size_t read)
{
    const ReadValues values = ReadElement(read);
    if (values.result == RequestResult::unreachable || values.result == RequestResult::cancelled)
        return;
    TakeRead(read, values);
}

void Bridge::TakeRead(size_t read, const ReadValues& values, Clock::time_point at)
{
    elementReads.Took(read, values, at);
    for (size_t entity : readers[read]) {
        if (values.result != RequestResult::answered) {
            publisher.Failed(entity, values.result);
            continue;
        }
        // An entity of several elements takes the last answer of each, once
        // every one of them answered.
        std::vector<ReadValues> latest;
        if (elementReads.LastAnswers(publisher.ReadsOf(entity), latest))
            publisher.Answered(entity, latest);
    }
}

void Bridge::ReadEntity(size_t entity)
{
    std::vector<ReadValues> values;
    for (size_t read : publisher.ReadsOf(entity)) {
        values.push_back(ReadElement(read));
        elementReads.Took(read, values.back());
        const RequestResult result = values.back().result;
        if (result == RequestResult::unreachable || result == RequestResult::cancelled)
            return;
        if (result != RequestResult::answered) {
            publisher.Failed(entity, result);
            return;
        }
    }
    publisher.Answered(entity, values);
}
