#pragma once
// What a control shows beside what its controller holds. A number, select,
// switch, climate or water heater (any entity whose state a set can change)
// reads its own state topic, "<value topic>/state", instead of the value
// topic: a set held for the write interval is shown there at once, so that
// the control does not jump back to the controller's value until the write
// is made, and a read or a value heard meanwhile goes only to the value
// topic and to the attributes. A write that fails puts the controller's
// value back.
//
// The attributes topic, "<value topic>/attributes", is the control's
// json_attributes_topic: {"pending":..,"in":..,"last_result":..,
// "error":..,"controller_value":..} and after them the entity's own (a
// climate's controller_mode); names Home Assistant blocks for none of the
// kinds. Both are retained: after Home Assistant's restart the control
// shows the held value, and the value topic what the controller holds.
//
// Plain state, called with the publisher's lock held, like its entity.
//
//   ControlState control(entity.ValueTopic());
//   control.Controller("45.0", out);           // state 45.0
//   control.Held(plan, due, out);              // state 46.0, pending
//   control.Controller("45.0", out);           // state stays 46.0
//   control.Settle("written"); then Controller("46.0", out) once written
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqttbridge/SetPlan.h"

class EntityOutput;

// "<value topic>/state" and "<value topic>/attributes".
std::string ControlStateTopic(const std::string& valueTopic);
std::string ControlAttributesTopic(const std::string& valueTopic);

// Whole seconds from now until due, rounded up, at least 1: what a held
// set's "in" says.
long SecondsUntil(std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now);

class ControlState {
public:
    using Clock = std::chrono::steady_clock;

    explicit ControlState(const std::string& valueTopic);

    const std::string& StateTopic() const { return stateTopic; }
    const std::string& AttributesTopic() const { return attributesTopic; }
    bool Pending() const { return pending; }
    // The writes of the set held (none when nothing is pending): an entity
    // of several elements shows its other values read meanwhile with them.
    const std::vector<ElementWrite>& PendingWrites() const { return pendingWrites; }

    // What the controller holds (read, heard or just written), in the
    // control's own texts: the state, unless a set is pending. Its
    // controller_value is that text, or value where it is given (an entity
    // of several elements: an object of its values).
    void Controller(const std::string& shown, EntityOutput& out);
    void Controller(const std::string& shown, const nlohmann::ordered_json& value, EntityOutput& out);
    // The entity's own attributes (an object), published with the next
    // state.
    void OwnAttributes(const nlohmann::ordered_json& attributes);
    // The held set's state anew, where it shows values read since it was
    // held; published by the Controller call that follows.
    void HeldShows(const std::string& shown);
    // A set held until due: shown at once (plan.shown, else its text),
    // pending.
    void Held(const SetPlan& plan, Clock::time_point due, EntityOutput& out);
    // The set is over (written, or nothing to write): nothing pending, no
    // error; published by the Controller call that follows.
    void Settle(const std::string& result);
    // A set was refused before anything was written: told in the
    // attributes; a set held before stays pending.
    void Refused(const std::string& error, EntityOutput& out);
    // A write failed: the controller's value is shown again, with the reason.
    void Failed(const std::string& error, EntityOutput& out);
    // The state and the attributes again (a broker connect, a refused set).
    void Publish(EntityOutput& out);

private:
    std::string AttributesText() const;
    void PublishState(EntityOutput& out);
    void PublishAttributes(EntityOutput& out, bool always);
    void EndPending();

    const std::string stateTopic;
    const std::string attributesTopic;
    bool known = false;  // the controller's value
    std::string controllerText;
    nlohmann::ordered_json controllerValue;
    nlohmann::ordered_json own = nlohmann::ordered_json::object();
    bool pending = false;
    std::string pendingText;
    std::vector<ElementWrite> pendingWrites;
    Clock::time_point due{};
    std::string lastResult;  // empty: no set yet
    std::string error;       // empty: none since the last set that went through
    std::string publishedAttributes;
};
