#pragma once
// What a set's payload becomes: the element writes it makes and the texts
// of what it sets, or its refusal. The entity that takes the set plans it
// (see Entity::PlanSet); the bridge's write side writes it, and the
// entity's control shows it meanwhile (see ControlState).
#include <cstdint>
#include <string>
#include <vector>

struct ElementWrite {
    uint16_t controller = 0;
    uint16_t index = 0;
    uint16_t value = 0;
};

struct SetPlan {
    bool ok = false;
    std::vector<ElementWrite> writes;
    std::string text;       // ok: the value as the controller will show it
    std::string shown;      // ok: the state the entity's control shows of it; empty: text
    std::string note;       // ok: what became of the payload for the result ("rounded to 21.5"); empty: none
    std::string outcome;    // ok: what the control's last_result says of it, where the text tells it; empty: the note
    std::string error;      // otherwise: why not
    const char* kind = "";  // the kind of the refusal (see SetCheck)
};

// What the control's last_result says of a plan that was taken: its
// outcome or note ("rounded to 21.5"), else otherwise ("written", "held").
inline std::string OutcomeOf(const SetPlan& plan, const char* otherwise)
{
    if (!plan.outcome.empty())
        return plan.outcome;
    return plan.note.empty() ? std::string(otherwise) : plan.note;
}
