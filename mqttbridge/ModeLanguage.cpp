#include "mqttbridge/ModeLanguage.h"

#include "dictionary/ValueTexts.h"

namespace {

struct ModeName {
    const char* german;
    const char* english;
};

// In the order of the controller's values (see ModeTexts).
const ModeName modeNames[] = {
    {"Notbetrieb", "Emergency"}, {"Bereitschaft", "Standby"},  {"Automatik", "Automatic"},
    {"Tagbetrieb", "Day"},       {"Absenkbetrieb", "Setback"}, {"Warmwasser", "Hot water only"},
};

}  // namespace

bool LanguageFromText(const std::string& text, Language& language)
{
    if (text == "de") {
        language = Language::german;
        return true;
    }
    if (text == "en") {
        language = Language::english;
        return true;
    }
    return false;
}

std::string ShownModeText(Language language, const std::string& controllerText)
{
    if (language == Language::german)
        return controllerText;
    for (const ModeName& name : modeNames) {
        if (controllerText == name.german)
            return name.english;
    }
    return controllerText;
}

std::string ControllerModeText(const std::string& payload)
{
    for (const ModeName& name : modeNames) {
        if (payload == name.english)
            return name.german;
    }
    return payload;
}

std::vector<std::string> ModeOptions(Language language)
{
    std::vector<std::string> options;
    for (const ValueText& mode : ModeTexts)
        options.push_back(ShownModeText(language, mode.text));
    return options;
}
