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
    known = true;
    controllerText = shown;
    // Published at every read like the value topic, though a pending set
    // keeps its place.
    PublishState(out);
    PublishAttributes(out, false);
}

void ControlState::Held(const std::string& shown, Clock::time_point dueAt, const std::string& result, EntityOutput& out)
{
    pending = true;
    pendingText = shown;
    due = dueAt;
    lastResult = result;
    error.clear();
    PublishState(out);
    PublishAttributes(out, true);
}

void ControlState::Settle(const std::string& result)
{
    pending = false;
    pendingText.clear();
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
    pending = false;
    pendingText.clear();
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
    attributes["controller_value"] =
        known ? nlohmann::ordered_json(SafeText(controllerText)) : nlohmann::ordered_json();
    return JsonText(attributes);
}
