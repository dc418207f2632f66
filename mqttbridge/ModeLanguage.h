#pragma once
// The operating mode's texts in the language the configuration asks for.
// The controller's (and thermgatectl's) texts are German; with
// `language = "en"` a select shows, and takes, English ones. A set takes
// both, so that automations written for either go on working.
#include <string>
#include <vector>

enum class Language { german, english };

// "de" or "en"; false for any other text.
bool LanguageFromText(const std::string& text, Language& language);

// The mode's text as the control shows it: "Automatik" is "Automatic" in
// English. A text that is no known mode stays as it is.
std::string ShownModeText(Language language, const std::string& controllerText);
// The controller's text of a mode given in either language; the payload as
// it came when it names none (its parse then says why).
std::string ControllerModeText(const std::string& payload);
// The six modes in the language, in the controller's order.
std::vector<std::string> ModeOptions(Language language);
