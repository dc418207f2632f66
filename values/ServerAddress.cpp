#include "values/ServerAddress.h"

#include "can/SafeText.h"
#include "values/ElementLookup.h"

bool ParseServerAddress(const std::string& text, std::string& host, uint16_t& port)
{
    std::string name = text;
    std::string portText;
    bool hasPort = false;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        name = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return false;
            hasPort = true;
            portText = text.substr(close + 2);
        }
    } else if (text.find(':') != std::string::npos && text.find(':') == text.rfind(':')) {
        // One colon: HOST:PORT. More are an IPv6 address without a port.
        name = text.substr(0, text.find(':'));
        hasPort = true;
        portText = text.substr(text.find(':') + 1);
    }
    if (name.empty() || !IsSafeText(name))
        return false;
    uint32_t number = port;
    if (hasPort && (!ParseWholeNumber(portText, 65535, number) || number == 0))
        return false;
    host = name;
    port = static_cast<uint16_t>(number);
    return true;
}
