// The publisher's side of a set: its plan and whether the controller holds
// it already, its result on "/result" and in the log, and what the
// entity's control shows of it meanwhile (see ControlState): held, written,
// unchanged, refused or failed.
#include "mqttbridge/Publisher.h"

#include <nlohmann/json.hpp>

#include "can/SafeText.h"
#include "mqttbridge/Payloads.h"

void Publisher::LogLimited(size_t entity, const std::string& kind, Priority priority, const std::string& line)
{
    long left = 0;
    if (commandLines.Admit(std::to_string(entity) + " " + kind, left))
        Log(priority, line + commandLines.MoreText(left));
}

SetPlan Publisher::PlanSet(size_t entity, const std::string& payload) const
{
    MutexLock guard(lock);
    return entities[entity]->PlanSet(payload);
}

std::string Publisher::Holds(size_t entity, const SetPlan& plan) const
{
    MutexLock guard(lock);
    return entities[entity]->Holds(plan);
}

void Publisher::Written(size_t entity, const SetPlan& plan)
{
    MutexLock guard(lock);
    Output out(*this, entity);
    if (ControlState* control = entities[entity]->Control())
        control->Settle(OutcomeOf(plan, "written"));
    entities[entity]->Written(plan, out);
}

void Publisher::Unchanged(size_t entity, const SetPlan& plan, const std::string& text)
{
    {
        MutexLock guard(lock);
        if (ControlState* control = entities[entity]->Control()) {
            Output out(*this, entity);
            control->Settle(OutcomeOf(plan, "unchanged"));
            control->Publish(out);
        }
    }
    Result(entity, true, text, "set", "", plan.note);
}

void Publisher::Result(size_t entity, bool ok, const std::string& valueOrError, const char* command, const char* kind,
                       const std::string& note)
{
    sink.Publish(valueTopics[entity] + "/result", ResultPayload(ok, valueOrError, note), false);
    if (ok)
        return;
    const std::string line = std::string(command) + " " + labels[entity] + ": " + valueOrError;
    LogLimited(entity, std::string(command) + " " + kind, Priority::warning, line);
    NoteError(line);
    if (std::string(command) != "set")
        return;
    MutexLock guard(lock);
    if (ControlState* control = entities[entity]->Control()) {
        Output out(*this, entity);
        control->Refused(valueOrError, out);
    }
}

void Publisher::WriteFailed(size_t entity, const std::string& error, const char* kind,
                            const std::vector<ElementWrite>& made)
{
    Result(entity, false, error, "set", kind);
    MutexLock guard(lock);
    Output out(*this, entity);
    if (!made.empty()) {
        SetPlan part;
        part.ok = true;
        part.writes = made;
        entities[entity]->Written(part, out);
    }
    if (ControlState* control = entities[entity]->Control())
        control->Failed(error, out);
    else
        entities[entity]->PublishStates(out);
}

void Publisher::Queued(size_t entity, const SetPlan& plan, Clock::time_point due, int writeIntervalSeconds)
{
    const long seconds = SecondsUntil(due, Clock::now());
    nlohmann::ordered_json result;
    result["ok"] = true;
    result["queued"] = true;
    result["value"] = SafeText(plan.text);
    result["in"] = seconds;
    if (!plan.note.empty())
        result["note"] = SafeText(plan.note);
    sink.Publish(valueTopics[entity] + "/result", JsonText(result), false);
    LogLimited(entity, "set held", Priority::note,
               "set " + labels[entity] + ": " + plan.text + " held for " + std::to_string(seconds) +
                   " s (at most one write per " + std::to_string(writeIntervalSeconds) + " s)");
    MutexLock guard(lock);
    Output out(*this, entity);
    // The control shows the held value at once instead of jumping back to
    // what the controller holds until the write is made.
    if (ControlState* control = entities[entity]->Control())
        control->Held(plan, due, out);
    else
        entities[entity]->PublishStates(out);
}

void Publisher::Republish(size_t entity)
{
    MutexLock guard(lock);
    Output out(*this, entity);
    entities[entity]->PublishStates(out);
}
