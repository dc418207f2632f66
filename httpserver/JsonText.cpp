#include "httpserver/JsonText.h"

#include "can/SafeText.h"

std::string JsonString(const std::string& text)
{
    const std::string safe = SafeText(text);
    std::string quoted = "\"";
    for (const char c : safe) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
