#include "httpserver/ValuesApi.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "can/CanFrame.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/EnglishNames.h"
#include "dictionary/ValueFormat.h"
#include "httpserver/GatewayFigures.h"
#include "httpserver/JsonText.h"
#include "values/ElementLookup.h"
#include "values/FrameDescription.h"
#include "values/ValueParse.h"

namespace {

const std::string controllersPath = "/api/v1/controllers";
const std::string valuesPath = "/api/v1/values";
// The longest max_age taken: a day.
constexpr double longestMaxAge = 86400;

std::string IdText(uint16_t id)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%03x", id);
    return text;
}

std::string Seconds(std::chrono::steady_clock::duration age)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(age).count());
    return text;
}

std::string WallSeconds(WallTime time)
{
    char text[40];
    std::snprintf(text, sizeof text, "%" PRId64 ".%03d", time.seconds, time.microseconds / 1000);
    return text;
}

HttpResponse Json(int status, std::string body)
{
    HttpResponse response;
    response.status = status;
    response.contentType = jsonContentType;
    response.body = std::move(body);
    return response;
}

std::string EnglishJson(const char* tableName)
{
    const char* english = EnglishNameOfElement(tableName);
    return english != nullptr ? JsonString(english) : "null";
}

// A controller id as users type it; only ids a telegram carries unchanged
// (bits 6-4 clear) can be asked.
bool ParseController(const std::string& text, uint16_t& id)
{
    uint32_t number = 0;
    if (!ParseWholeNumber(text, 0x7FF, number) || (number & 0x70) != 0)
        return false;
    id = static_cast<uint16_t>(number);
    return true;
}

// Seconds as a plain decimal number: "30", "0.5".
bool ParseSeconds(const std::string& text, double& seconds)
{
    if (text.empty() || text.size() > 12)
        return false;
    bool point = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' && !point && i > 0 && i + 1 < text.size())
            point = true;
        else if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    seconds = std::strtod(text.c_str(), nullptr);
    return seconds <= longestMaxAge;
}

// The request telegram of the PC side for the element: a read, or a write
// of value.
ComfortTelegram RequestTelegram(uint16_t controller, uint16_t index, const uint16_t* value)
{
    CanFrame frame;
    frame.Clear();
    frame.BuildRequest(pc_can_id, controller, index);
    if (value != nullptr) {
        frame.data[0] = static_cast<uint8_t>(frame.data[0] & 0xF0);  // tt_write
        frame.SetValue(*value);
    }
    ComfortTelegram telegram{};
    FrameToTelegram(frame, telegram);
    return telegram;
}

bool IsPositiveReply(const ComfortTelegram& reply)
{
    for (int i = 0; i < 10; ++i) {
        if (reply[i] != 0x55)
            return false;
    }
    return ChecksumOk(reply);
}

std::string ElementJson(uint16_t controller, const ElsterEntry& entry, uint16_t raw)
{
    char text[ValueTextSize];
    FormatValue(text, entry.type, raw);
    return "\"controller\": " + JsonString(IdText(controller)) + ", \"index\": " + std::to_string(entry.index) +
           ", \"element\": " + JsonString(entry.name) + ", \"english\": " + EnglishJson(entry.name) +
           ", \"raw\": " + std::to_string(raw) + ", \"value\": " + JsonString(text);
}

// Skips blanks of JSON.
void SkipBlanks(const std::string& text, size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
}

// A JSON string at `at` (its quote), escapes resolved; \u only for ASCII,
// which is all a value text holds.
bool JsonStringAt(const std::string& text, size_t& at, std::string& out)
{
    if (at >= text.size() || text[at] != '"')
        return false;
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++at >= text.size())
            return false;
        switch (text[at]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (at + 4 >= text.size())
                    return false;
                const std::string hex = text.substr(at + 1, 4);
                for (char h : hex)
                    if (!std::isxdigit(static_cast<unsigned char>(h)))
                        return false;
                const unsigned long code = std::strtoul(hex.c_str(), nullptr, 16);
                if (code == 0 || code > 0x7F)
                    return false;
                out += static_cast<char>(code);
                at += 4;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

}  // namespace

bool ValueOfJsonBody(const std::string& body, std::string& value)
{
    size_t at = 0;
    SkipBlanks(body, at);
    if (at >= body.size() || body[at] != '{')
        return false;
    ++at;
    SkipBlanks(body, at);
    std::string key;
    if (!JsonStringAt(body, at, key) || key != "value")
        return false;
    SkipBlanks(body, at);
    if (at >= body.size() || body[at] != ':')
        return false;
    ++at;
    SkipBlanks(body, at);
    value.clear();
    if (at < body.size() && body[at] == '"') {
        if (!JsonStringAt(body, at, value))
            return false;
    } else {
        // A number, as written: the element's type parses it.
        while (at < body.size() && (std::isdigit(static_cast<unsigned char>(body[at])) || body[at] == '-' ||
                                    body[at] == '+' || body[at] == '.' || body[at] == 'e' || body[at] == 'E'))
            value += body[at++];
        if (value.empty())
            return false;
    }
    SkipBlanks(body, at);
    if (at >= body.size() || body[at] != '}')
        return false;
    ++at;
    SkipBlanks(body, at);
    return at == body.size();
}

ValuesApi::ValuesApi(const ValueCache& valueCache, TelegramAnswerer& busAnswerer, bool refuseWrites)
    : cache(valueCache)
    , answerer(busAnswerer)
    , readOnly(refuseWrites)
{}

void ValuesApi::AddRoutes(HttpServerSettings& settings)
{
    settings.routes.push_back({controllersPath, [this] { return Controllers(); }});
    settings.prefixRoutes.push_back({valuesPath, [this](const HttpRequest& request) { return Values(request); }});
    // An element's read or write may wait for the bus: on the server's worker.
    settings.prefixRoutes.push_back(
        {controllersPath + "/", [this](const HttpRequest& request) { return Element(request); }, true});
}

HttpResponse ValuesApi::Controllers() const
{
    const auto now = ValueCache::Clock::now();
    std::string body = "{\"controllers\": [";
    bool first = true;
    for (const ValueCache::Controller& controller : cache.Controllers()) {
        body += first ? "" : ", ";
        first = false;
        body += "{\"id\": " + JsonString(IdText(controller.id)) + ", \"values\": " + std::to_string(controller.values) +
                ", \"last_heard\": " + WallSeconds(controller.lastHeardWall) +
                ", \"last_heard_age\": " + Seconds(now - controller.lastHeard) + "}";
    }
    return Json(200, body + "]}");
}

HttpResponse ValuesApi::Values(const HttpRequest& request) const
{
    if (request.path != valuesPath)
        return JsonError(404, "not found");
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse refused = JsonError(405, "method not allowed");
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    bool filtered = false;
    uint16_t only = 0;
    for (const auto& argument : request.query) {
        if (argument.first != "controller")
            return JsonError(400, "unknown query parameter " + argument.first);
        if (!ParseController(argument.second, only))
            return JsonError(400, "not a controller id: " + argument.second);
        filtered = true;
    }
    const auto now = ValueCache::Clock::now();
    std::string body = "{\"values\": [";
    bool first = true;
    for (const ValueCache::Value& held : cache.Snapshot()) {
        if (filtered && held.controller != only)
            continue;
        body += first ? "" : ", ";
        first = false;
        const std::string name = ElementName(held.index);
        body += "{\"controller\": " + JsonString(IdText(held.controller)) +
                ", \"index\": " + std::to_string(held.index) + ", \"element\": " + JsonString(name) +
                ", \"english\": " + EnglishJson(name.c_str()) + ", \"raw\": " + std::to_string(held.value) +
                ", \"value\": " + JsonString(ValueText(held.index, held.value)) +
                ", \"age\": " + Seconds(now - held.heard) + ", \"kind\": \"" +
                (held.kind == HeardKind::answer ? "answer" : "write") + "\"}";
    }
    return Json(200, body + "]}");
}

HttpResponse ValuesApi::Element(const HttpRequest& request)
{
    // {id}/elements/{name or index}
    const std::string rest = request.path.substr(controllersPath.size() + 1);
    const std::string middle = "/elements/";
    const size_t split = rest.find(middle);
    if (split == std::string::npos || split == 0 || split + middle.size() >= rest.size() ||
        rest.find('/', split + middle.size()) != std::string::npos)
        return JsonError(404, "not found");
    uint16_t controller = 0;
    if (!ParseController(rest.substr(0, split), controller))
        return JsonError(400, "not a controller id: " + rest.substr(0, split));
    const std::string element = rest.substr(split + middle.size());
    const int row = FindElementRow(element);
    if (row < 0)
        return JsonError(404, "unknown element " + element);
    if (request.method == "GET" || request.method == "HEAD") {
        double maxAge = 0;
        for (const auto& argument : request.query) {
            if (argument.first != "max_age")
                return JsonError(400, "unknown query parameter " + argument.first);
            if (!ParseSeconds(argument.second, maxAge))
                return JsonError(400, "max_age is not a number of seconds from 0 to 86400: " + argument.second);
        }
        return Read(controller, row, maxAge);
    }
    if (request.method == "PUT")
        return Write(controller, row, request);
    HttpResponse refused = JsonError(405, "method not allowed");
    refused.headers.emplace_back("Allow", "GET, HEAD, PUT");
    return refused;
}

HttpResponse ValuesApi::Read(uint16_t controller, int row, double maxAge)
{
    const ElsterEntry& entry = ElsterTable[row];
    if (maxAge > 0) {
        // Only an answer counts: a write seen on the bus says what the
        // controller was told, not what it holds.
        const std::optional<ValueCache::Found> held = cache.Lookup(controller, entry.index);
        if (held && held->value.kind == HeardKind::answer && std::chrono::duration<double>(held->age).count() < maxAge)
            return Json(200, "{" + ElementJson(controller, entry, held->value.value) +
                                 ", \"age\": " + Seconds(held->age) + ", \"source\": \"cache\"}");
    }
    uint16_t value = 0;
    if (!ReadOnBus(controller, entry.index, value))
        return JsonError(504, "controller " + IdText(controller) + " did not answer for " + entry.name);
    return Json(200, "{" + ElementJson(controller, entry, value) + ", \"age\": 0.000, \"source\": \"bus\"}");
}

HttpResponse ValuesApi::Write(uint16_t controller, int row, const HttpRequest& request)
{
    const ElsterEntry& entry = ElsterTable[row];
    if (readOnly)
        return JsonError(403, "the server runs --read-only: nothing is written");
    if (request.contentType.rfind("application/json", 0) != 0)
        return JsonError(415, "a write takes Content-Type: application/json");
    std::string text;
    if (!ValueOfJsonBody(request.body, text))
        return JsonError(400, "the body is not {\"value\": \"TEXT\"}");
    const ParsedValue parsed = ParseValue(entry.type, text);
    if (!parsed.Ok())
        return JsonError(422, ParseErrorMessage(entry.type, text, parsed.status));
    if (IsPositiveReply(Ask(RequestTelegram(controller, entry.index, &parsed.value))))
        return Json(200, "{" + ElementJson(controller, entry, parsed.value) + ", \"confirmed\": true}");
    // Refused or not read back as written: what does it hold?
    uint16_t held = 0;
    if (!ReadOnBus(controller, entry.index, held))
        return JsonError(504, "controller " + IdText(controller) + " did not answer for " + entry.name);
    char heldText[ValueTextSize];
    FormatValue(heldText, entry.type, held);
    HttpResponse refused =
        JsonError(409, "controller " + IdText(controller) + " did not confirm the write: it holds " + heldText);
    refused.body.pop_back();
    refused.body += ", \"held\": " + JsonString(heldText) + ", \"held_raw\": " + std::to_string(held) + "}";
    return refused;
}

ComfortTelegram ValuesApi::Ask(const ComfortTelegram& request)
{
    MutexLock turn(busTurn);
    return answerer.Answer(request);
}

bool ValuesApi::ReadOnBus(uint16_t controller, uint16_t index, uint16_t& value)
{
    const ComfortTelegram reply = Ask(RequestTelegram(controller, index, nullptr));
    CanFrame frame;
    frame.Clear();
    if (!ChecksumOk(reply) || !TelegramToFrame(reply, frame) || (frame.data[0] & 0x0F) != tt_answer ||
        !frame.HasValue() || frame.ElementIndex() != index || frame.canId != controller)
        return false;
    value = static_cast<uint16_t>(frame.Value());
    return true;
}
