// The bridge's write side: a set becomes the entity's element writes, at
// most one write per element per write interval, whichever entity makes it
// (see WriteIntervals). A set that comes sooner is held in the command
// queue until the interval has passed (per entity the last one wins, or
// joins the held one where it sets another property) and then handled as
// it came; its control shows it meanwhile.
#include "mqttbridge/Bridge.h"

bool Bridge::TakesProperties(size_t entity) const
{
    const std::vector<SetTopic>& topics = publisher.SetTopicsOf(entity);
    return !topics.empty() && !topics.front().property.empty();
}

void Bridge::HandleSet(size_t entity, const std::string& payload, bool wasHeld)
{
    // A set of another property of an entity whose set is held joins it:
    // planned, shown and written together, so that neither is lost (a set
    // of the same property takes the held one's place).
    std::string command = payload;
    if (TakesProperties(entity)) {
        MutexLock lock(queueLock);
        std::string held;
        if (commands.HeldSet(entity, held))
            command = MergeCommands(held, payload);
    }
    const SetPlan plan = publisher.PlanSet(entity, command);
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
        if (wasHeld) {
            // Lost since it fell due: it waits for the server as it waited
            // for its time, still shown.
            MutexLock lock(queueLock);
            commands.Hold(entity, command, Clock::now());
            return;
        }
        publisher.Result(entity, false, "telegram server not reachable", "set", "unreachable");
        publisher.Republish(entity);
        return;
    }
    Clock::time_point due{};
    if (writeIntervals.HeldUntil(plan.writes, Clock::now(), due)) {
        // The last set wins: it waits for the interval instead of being
        // refused, so that a quick correction is not lost.
        {
            MutexLock lock(queueLock);
            commands.Hold(entity, command, due);
        }
        publisher.Queued(entity, plan, due, config.writeIntervalSeconds);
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
    // The writes confirmed so far: after a later one fails, the controller
    // holds them all the same.
    std::vector<ElementWrite> made;
    for (const ElementWrite& element : plan.writes) {
        // The interval starts with the attempt: a write that failed may
        // have reached the controller all the same.
        writeIntervals.Wrote(element, Clock::now());
        uint16_t value = element.value;
        // The server answers a write only once it has read the value back
        // from the controller: its positive reply is the confirmation.
        const RequestResult written = CountedRequest(element.controller, true, element.index, value);
        // The bridge stops: whether the write took is unknown, and the
        // broker hears of it no more than of a set that came too late.
        if (written == RequestResult::cancelled)
            return;
        if (written == RequestResult::unreachable) {
            publisher.WriteFailed(entity, "telegram server not reachable", "unreachable", made);
            return;
        }
        if (written != RequestResult::answered) {
            publisher.WriteFailed(entity,
                                  written == RequestResult::refused ? "write refused" : RequestResultText(written),
                                  "write failed", made);
            return;
        }
        publisher.NoteAnswer(element.controller, true);
        made.push_back(element);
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
