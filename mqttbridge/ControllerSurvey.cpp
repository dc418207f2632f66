#include "mqttbridge/InitConfig.h"

#include "can/ComfortTelegram.h"
#include "dictionary/ElsterTable.h"
#include "values/ElementLookup.h"

#include <string>

namespace {

constexpr uint16_t deviceIdIndex = 0x000B;  // GERAETE_ID

// The element a controller is probed with: the first one the
// identification probe asks it for, else its device id. Either is answered
// (with "not available" when the controller lacks it) by every controller
// that is there.
uint16_t ProbeIndex(uint16_t controller)
{
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe) {
        if (probe->canId == controller)
            return probe->elementIndex;
    }
    return deviceIdIndex;
}

void MarkUnreachable(Survey& survey, ServerPort& server)
{
    survey.outcome = SurveyOutcome::unreachable;
    survey.error = server.LastError();
}

// The requests of one survey. Each step returns false when the server was
// lost (the survey, marked unreachable, ends there).
struct Surveyor {
    ServerPort& server;
    const SurveyProgress& progress;
    Survey& survey;

    void Show(const SurveyStep& step) const
    {
        if (progress)
            progress(step);
    }

    bool Read(uint16_t controller, uint16_t index, uint16_t& value, bool& answered)
    {
        const RequestResult result = server.Read(controller, index, value);
        if (result == RequestResult::unreachable) {
            MarkUnreachable(survey, server);
            return false;
        }
        answered = result == RequestResult::answered;
        return true;
    }

    // Each id worth asking, once: those that answer are the controllers.
    bool ProbeControllers()
    {
        const size_t ids = static_cast<size_t>(ControllerIdsWorthAskingCount);
        for (size_t i = 0; i < ids; ++i) {
            const uint16_t controller = ControllerIdsWorthAsking[i];
            Show(SurveyStep{true, controller, i, ids});
            uint16_t value = 0;
            bool answered = false;
            if (!Read(controller, ProbeIndex(controller), value, answered))
                return false;
            if (answered)
                survey.controllers.push_back(controller);
        }
        return true;
    }

    // Every well-known element of one controller.
    bool AskElements(uint16_t controller)
    {
        for (size_t i = 0; i < WellKnownElementCount; ++i) {
            Show(SurveyStep{false, controller, i, WellKnownElementCount});
            if (!AskElement(controller, WellKnownElements[i]))
                return false;
        }
        Show(SurveyStep{false, controller, WellKnownElementCount, WellKnownElementCount});
        return true;
    }

    // One element: it joins the survey when it came with a value.
    bool AskElement(uint16_t controller, const WellKnownElement& known)
    {
        FoundElement found;
        found.controller = controller;
        found.known = &known;
        // A pair: its lower part, then its carry.
        const bool day = known.kind == ElementKind::dayEnergy;
        const bool counter = known.kind == ElementKind::energy || day;
        found.row = FindElementRow(counter ? std::string(known.element) + (day ? "_WH" : "_KWH") : known.element);
        if (counter)
            found.mwhRow = FindElementRow(std::string(known.element) + (day ? "_KWH" : "_MWH"));
        if (found.row < 0 || (counter && found.mwhRow < 0))
            return true;  // the list's test sees to it that this never happens
        bool answered = false;
        if (!Read(controller, ElsterTable[found.row].index, found.raw, answered))
            return false;
        if (!answered || found.raw == value_not_available)
            return true;
        // The carry only when the lower part is there: an absent
        // counter costs one request, not two.
        if (counter) {
            if (!Read(controller, ElsterTable[found.mwhRow].index, found.mwhRaw, answered))
                return false;
            if (!answered || found.mwhRaw == value_not_available)
                return true;
        }
        survey.elements.push_back(found);
        return true;
    }
};

}  // namespace

Survey SurveyControllers(ServerPort& server, const SurveyProgress& progress)
{
    Survey survey;
    if (!server.Connect()) {
        MarkUnreachable(survey, server);
        return survey;
    }
    Surveyor surveyor{server, progress, survey};
    if (!surveyor.ProbeControllers() || survey.controllers.empty())
        return survey;
    for (const uint16_t controller : survey.controllers) {
        if (!surveyor.AskElements(controller))
            return survey;
    }
    survey.outcome = SurveyOutcome::found;
    return survey;
}
