// The bridge's write side: a set becomes the entity's element writes, at
// most one write per entity per write interval. A set that comes sooner is
// held in the command queue until the interval has passed (the last one
// wins) and then handled as it came; its control shows it meanwhile.
#include "mqttbridge/Bridge.h"

void Bridge::HandleSet(size_t entity, const std::string& payload)
{
    const SetPlan plan = publisher.PlanSet(entity, payload);
    if (!plan.ok) {
        publisher.Result(entity, false, plan.error, "set", plan.kind);
        publisher.Republish(entity);
        return;
    }
    const std::string unchanged = publisher.Holds(entity, plan);
    if (!unchanged.empty()) {
        // Nothing to write: the controller holds that value already, and a
        // set held before is overtaken.
        {
            MutexLock lock(queueLock);
            commands.DropHeld(entity);
        }
        publisher.Unchanged(entity, plan, unchanged);
        return;
    }
    if (!ServerReachable()) {
        publisher.Result(entity, false, "telegram server not reachable", "set", "unreachable");
        publisher.Republish(entity);
        return;
    }
    WriteState& write = writes[entity];
    const Clock::time_point due = write.writtenAt + std::chrono::seconds(config.writeIntervalSeconds);
    if (write.written && Clock::now() < due) {
        // The last set wins: it waits for the interval instead of being
        // refused, so that a quick correction is not lost.
        {
            MutexLock lock(queueLock);
            commands.Hold(entity, payload, due);
        }
        publisher.Queued(entity, plan, due, config.writeIntervalSeconds);
        publisher.Held(entity, plan);
        return;
    }
    {
        MutexLock lock(queueLock);
        commands.DropHeld(entity);
    }
    Write(entity, plan);
}

void Bridge::Write(size_t entity, const SetPlan& plan)
{
    WriteState& write = writes[entity];
    write.written = true;
    write.writtenAt = Clock::now();
    for (const ElementWrite& element : plan.writes) {
        uint16_t value = element.value;
        // The server answers a write only once it has read the value back
        // from the controller: its positive reply is the confirmation.
        const RequestResult written = CountedRequest(element.controller, true, element.index, value);
        // The bridge stops: whether the write took is unknown, and the
        // broker hears of it no more than of a set that came too late.
        if (written == RequestResult::cancelled)
            return;
        if (written == RequestResult::unreachable) {
            publisher.WriteFailed(entity, "telegram server not reachable", "unreachable");
            return;
        }
        if (written != RequestResult::answered) {
            publisher.WriteFailed(entity,
                                  written == RequestResult::refused ? "write refused" : RequestResultText(written),
                                  "write failed");
            return;
        }
        publisher.NoteAnswer(element.controller, true);
    }
    publisher.Written(entity, plan);
    publisher.Log(Priority::note, "set " + publisher.Label(entity) + ": " + plan.text);
    publisher.Result(entity, true, plan.text, "set", "", plan.note);
}

void Bridge::LoseServer(const std::string& reason)
{
    server.Disconnect();
    lossReason = reason;
    serverLink.Lose();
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
