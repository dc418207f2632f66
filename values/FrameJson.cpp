#include "values/FrameJson.h"

#include <cstdio>

#include "can/IdTexts.h"
#include "can/TelegramFields.h"

namespace {

// A JSON string: quotes, backslashes and control characters escaped, every
// other byte as it is.
void AddString(std::string& out, const std::string& text)
{
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void AddKey(std::string& out, const char* key)
{
    out += out.size() > 1 ? ",\"" : "\"";
    out += key;
    out += "\":";
}

void AddText(std::string& out, const char* key, const std::string& value)
{
    AddKey(out, key);
    AddString(out, value);
}

void AddNumber(std::string& out, const char* key, long long value)
{
    AddKey(out, key);
    out += std::to_string(value);
}

void AddLiteral(std::string& out, const char* key, const char* literal)
{
    AddKey(out, key);
    out += literal;
}

}  // namespace

std::string FrameJson(const FrameDescription& d, const WallTime* when, bool raw)
{
    std::string out = "{";
    if (when != nullptr) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%lld.%06d", static_cast<long long>(when->seconds),
                      static_cast<int>(when->microseconds));
        AddText(out, "time", LocalTimeOfDayText(when->seconds, when->microseconds));
        AddText(out, "timestamp", stamp);
    } else {
        AddLiteral(out, "time", "null");
        AddLiteral(out, "timestamp", "null");
    }
    AddText(out, "id", FrameIdText(d));
    AddNumber(out, "length", d.length);
    AddText(out, "data", FrameDataText(d));
    if (d.remote)
        AddLiteral(out, "remote", "true");
    if (d.errorFrame)
        AddLiteral(out, "error_frame", "true");
    const bool decoded = d.telegram && !raw;
    AddLiteral(out, "decoded", decoded ? "true" : "false");
    if (decoded) {
        AddText(out, "sender", IdText(d.sender));
        AddText(out, "receiver", IdText(d.receiver));
        AddText(out, "type", TelegramTypeName(d.type));
        AddNumber(out, "type_number", d.type);
        AddText(out, "form", d.extendedForm ? "extended" : "short");
        AddText(out, "element", d.element);
        AddNumber(out, "index", d.index);
        AddNumber(out, "raw", d.value);
        if (d.valueText.empty())
            AddLiteral(out, "value", "null");
        else
            AddText(out, "value", d.valueText);
    }
    out += '}';
    return out;
}
