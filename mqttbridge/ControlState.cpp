#include "mqttbridge/ControlState.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "can/SafeText.h"
#include "mqttbridge/Entity.h"
#include "mqttbridge/Payloads.h"

std::string ControlStateTopic(const std::string& valueTopic)
{
    return valueTopic + "/state";
}

std::string ControlAttributesTopic(const std::string& valueTopic)
{
    return valueTopic + "/attributes";
}

long SecondsUntil(std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now)
{
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(due - now + std::chrono::seconds(1) -
                                                                       std::chrono::nanoseconds(1));
    return std::max<long>(1, static_cast<long>(left.count()));
}

ControlState::ControlState(const std::string& valueTopic)
    : stateTopic(ControlStateTopic(valueTopic))
    , attributesTopic(ControlAttributesTopic(valueTopic))
{}

void ControlState::Controller(const std::string& shown, EntityOutput& out)
{
    Controller(shown, nlohmann::ordered_json(SafeText(shown)), out);
}

void ControlState::Controller(const std::string& shown, const nlohmann::ordered_json& value, EntityOutput& out)
{
    known = true;
    controllerText = shown;
    controllerValue = value;
    // Published at every read like the value topic, though a pending set
    // keeps its place.
    PublishState(out);
    PublishAttributes(out, false);
}

void ControlState::OwnAttributes(const nlohmann::ordered_json& attributes)
{
    own = attributes;
}

void ControlState::HeldShows(const std::string& shown)
{
    if (pending)
        pendingText = shown;
}

void ControlState::Held(const SetPlan& plan, Clock::time_point dueAt, EntityOutput& out)
{
    pending = true;
    pendingText = plan.shown.empty() ? plan.text : plan.shown;
    pendingWrites = plan.writes;
    due = dueAt;
    lastResult = OutcomeOf(plan, "held");
    error.clear();
    PublishState(out);
    PublishAttributes(out, true);
}

void ControlState::EndPending()
{
    pending = false;
    pendingText.clear();
    pendingWrites.clear();
}

void ControlState::Settle(const std::string& result)
{
    EndPending();
    lastResult = result;
    error.clear();
}

void ControlState::Refused(const std::string& why, EntityOutput& out)
{
    lastResult = "refused";
    error = why;
    PublishAttributes(out, false);
}

void ControlState::Failed(const std::string& why, EntityOutput& out)
{
    EndPending();
    lastResult = "failed";
    error = why;
    PublishState(out);
    PublishAttributes(out, false);
}

void ControlState::Publish(EntityOutput& out)
{
    PublishState(out);
    PublishAttributes(out, true);
}

void ControlState::PublishState(EntityOutput& out)
{
    if (pending)
        out.PublishState(stateTopic, pendingText);
    else if (known)
        out.PublishState(stateTopic, controllerText);
}

void ControlState::PublishAttributes(EntityOutput& out, bool always)
{
    // Only what changed: a read that brings the same value again needs no
    // second copy of them (the state carries the read's freshness).
    const std::string text = AttributesText();
    if (!always && text == publishedAttributes)
        return;
    publishedAttributes = text;
    out.PublishState(attributesTopic, text);
}

std::string ControlState::AttributesText() const
{
    nlohmann::ordered_json attributes;
    attributes["pending"] = pending;
    attributes["in"] = pending ? nlohmann::ordered_json(SecondsUntil(due, Clock::now())) : nlohmann::ordered_json();
    attributes["last_result"] = lastResult.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(lastResult);
    attributes["error"] = error.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(SafeText(error));
    attributes["controller_value"] = known ? controllerValue : nlohmann::ordered_json();
    for (const auto& item : own.items())
        attributes[item.key()] = item.value();
    return JsonText(attributes);
}
