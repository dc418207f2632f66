#include "mqttbridge/InitConfig.h"

#include "can/IdTexts.h"
#include "can/SafeText.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"
#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/CopEntity.h"
#include "mqttbridge/Discovery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string TomlString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// A line with its comment beside it, the comments of a file in one column.
std::string Commented(const std::string& line, const std::string& comment)
{
    constexpr size_t commentColumn = 37;
    return line + std::string(line.size() < commentColumn ? commentColumn - line.size() : 1, ' ') + "# " + comment +
           "\n";
}

// A value as whole units of the type's resolution (a tenth for et_dec_val);
// false for the types whose raw value is no plain signed count of them.
bool ValueUnits(uint8_t type, uint16_t raw, long long& units)
{
    switch (type) {
        case et_default:
        case et_dec_val:
        case et_cent_val:
        case et_mil_val:
        case et_double_val:
        case et_triple_val:
            units = static_cast<int16_t>(raw);
            return true;
        default:
            return false;
    }
}

// units / scale with as many decimals as needed: 10, 0.5, 62.5.
std::string UnitsText(long long units, long scale)
{
    int decimals = 0;
    for (long s = scale; s > 1; s /= 10)
        ++decimals;
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(units) / static_cast<double>(scale));
    std::string number = text;
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0')
            number.pop_back();
        if (number.back() == '.')
            number.pop_back();
    }
    return number;
}

// The limits of a set point in units of its type's resolution, widened by
// whole steps to hold the value read (a controller set beyond them by its
// own panel still shows in Home Assistant as it is) and kept within the
// type's range.
struct Limits {
    long long min = 0;
    long long max = 0;
    long long step = 1;
    long scale = 1;
};

Limits SetPointLimits(const FoundElement& found)
{
    const uint8_t type = ElsterTable[found.row].type;
    double lowest = 0, highest = 0, resolution = 1;
    NumericRange(type, lowest, highest, resolution);
    Limits limits;
    limits.scale = std::lround(1 / resolution);
    limits.min = std::llround(found.known->min * static_cast<double>(limits.scale));
    limits.max = std::llround(found.known->max * static_cast<double>(limits.scale));
    limits.step = std::max(1LL, std::llround(found.known->step * static_cast<double>(limits.scale)));
    const long long lowestUnits = std::llround(lowest * static_cast<double>(limits.scale));
    const long long highestUnits = std::llround(highest * static_cast<double>(limits.scale));
    long long value = 0;
    if (!ValueUnits(type, found.raw, value))
        return limits;
    while (value < limits.min && limits.min - limits.step >= lowestUnits)
        limits.min -= limits.step;
    while (value > limits.max && limits.max + limits.step <= highestUnits)
        limits.max += limits.step;
    return limits;
}

// What the element held when the file was written, for the comment.
std::string ValueRead(const FoundElement& found)
{
    if (found.mwhRow >= 0) {
        const long long total =
            static_cast<long long>(static_cast<int16_t>(found.mwhRaw)) * 1000 + static_cast<int16_t>(found.raw);
        if (found.known->kind != ElementKind::dayEnergy)
            return std::to_string(total) + " kWh";
        char kwh[48];
        std::snprintf(kwh, sizeof kwh, "%lld.%03lld kWh", total / 1000, total % 1000);
        return kwh;
    }
    char text[ValueTextSize];
    FormatValue(text, ElsterTable[found.row].type, found.raw);
    return SafeText(text);
}

void AppendElement(std::string& out, const FoundElement& found)
{
    const WellKnownElement& known = *found.known;
    out += "\n" + Commented("[[element]]", ValueRead(found) + " when written");
    out += "controller = " + IdText(found.controller) + "\n";
    out += "element = " + TomlString(known.element) + "\n";
    out += "name = " + TomlString(known.name) + "\n";
    out += "interval = " + std::to_string(KindIntervalSeconds(known.kind)) + "\n";
    switch (known.kind) {
        case ElementKind::temperature:
            out += "unit = \"°C\"\ndevice_class = \"temperature\"\nstate_class = \"measurement\"\n";
            break;
        case ElementKind::setPoint: {
            const Limits limits = SetPointLimits(found);
            out += "unit = \"°C\"\ndevice_class = \"temperature\"\nwritable = true\n";
            out += "min = " + UnitsText(limits.min, limits.scale) + "\n";
            out += "max = " + UnitsText(limits.max, limits.scale) + "\n";
            out += "step = " + UnitsText(limits.step, limits.scale) + "\n";
            break;
        }
        case ElementKind::mode:
            out += "writable = true\n";
            break;
        case ElementKind::energy:
        case ElementKind::dayEnergy:
            out += "unit = \"kWh\"\ndevice_class = \"energy\"\nstate_class = \"total_increasing\"\n";
            break;
        case ElementKind::state:
            break;
    }
}

// The COP tables of a controller: each whose counters all answered, with
// the COP they gave when the file was written.
void AppendCops(std::string& out, const Survey& survey, uint16_t controller)
{
    const auto sum = [&](const std::vector<std::string>& stems, long long& total) {
        total = 0;
        for (const std::string& stem : stems) {
            const auto found = std::find_if(survey.elements.begin(), survey.elements.end(), [&](const FoundElement& e) {
                return e.controller == controller && e.mwhRow >= 0 && stem == e.known->element;
            });
            if (found == survey.elements.end())
                return false;
            total +=
                static_cast<long long>(static_cast<int16_t>(found->mwhRaw)) * 1000 + static_cast<int16_t>(found->raw);
        }
        return true;
    };
    for (const CopKind& kind : CopKinds()) {
        long long heat = 0, electricity = 0;
        if (!sum(kind.heat, heat) || !sum(kind.electricity, electricity))
            continue;
        const bool today = std::string(kind.period) == "today";
        out += "\n" + Commented("[[cop]]", CopText(heat, electricity, today ? 1000 : 1) + " when written");
        out += "controller = " + IdText(controller) + "\n";
        out += "of = " + TomlString(kind.of) + "\n";
        out += "period = " + TomlString(kind.period) + "\n";
        out += "name = " + TomlString(kind.name) + "\n";
        out += "interval = " + std::to_string(KindIntervalSeconds(ElementKind::energy)) + "\n";
    }
}

// Whether the survey found the element on the controller.
bool Found(const Survey& survey, uint16_t controller, const char* element)
{
    for (const FoundElement& found : survey.elements) {
        if (found.controller == controller && std::string(found.known->element) == element)
            return true;
    }
    return false;
}

bool FoundAll(const Survey& survey, uint16_t controller, const char* const* elements, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (!Found(survey, controller, elements[i]))
            return false;
    }
    return true;
}

// The controller's device, named as it is without a name, and its climate
// and water heater where it answered their elements.
void AppendController(std::string& out, const Survey& survey, uint16_t controller, const std::string& gateway)
{
    const std::string id = ControllerText(controller);
    out += "\n" + Commented("[[controller]]", "its device in Home Assistant");
    out += "id = " + IdText(controller) + "\n";
    out += Commented("# name = " + TomlString("thermgate " + gateway + " " + id), "the device's name");
    out += Commented("# manufacturer = \"\"", "default: none");
    out += Commented("# model = " + TomlString("controller 0x" + id), "the device's model");
    if (FoundAll(survey, controller, climateElements, std::size(climateElements)))
        out += Commented("climate = true", "day and setback set points, mode as one thermostat");
    if (FoundAll(survey, controller, waterHeaterElements, std::size(waterHeaterElements)))
        out += Commented("water_heater = true", "hot water temperature and set point");
}

}  // namespace

std::string ControllerList(const std::vector<uint16_t>& controllers)
{
    std::string list;
    for (const uint16_t controller : controllers)
        list += (list.empty() ? "" : ", ") + IdText(controller);
    return list;
}

// The controllers that have elements in the file.
std::vector<uint16_t> ControllersFound(const Survey& survey)
{
    std::vector<uint16_t> controllers;
    for (const FoundElement& found : survey.elements) {
        if (controllers.empty() || controllers.back() != found.controller)
            controllers.push_back(found.controller);
    }
    return controllers;
}

std::string InitConfigText(const Survey& survey, const InitHeader& header)
{
    std::string out;
    out += "# thermgate-mqtt settings, written by " + header.writer + " --init on " + header.writtenAt + "\n";
    out += "# from what the controllers behind " + SafeText(header.serverHost) + ":" +
           std::to_string(header.serverPort) + " answered: " + std::to_string(survey.elements.size()) +
           " elements of " + ControllerList(ControllersFound(survey)) + ".\n";
    out +=
        "#\n"
        "# Edit it before the first start: [mqtt] names your broker (and a login or\n"
        "# TLS when it wants them). Edit it whenever you like: remove an element you\n"
        "# do not want, rename one (name), read it more or less often (interval,\n"
        "# seconds) or change what a set point may be set to (min, max, step).\n"
        "# A [[controller]] table names a controller's device (name, manufacturer,\n"
        "# model) and makes its climate and water heater (climate, water_heater).\n"
        "# After a controller was added, run --init again (into another file) and\n"
        "# take what is new. Check the file after every edit with\n"
        "#   thermgate-mqtt --config FILE --check-config\n\n";
    out +=
        Commented("gateway = " + TomlString(header.gateway), "topic and id part: thermgate/" + header.gateway + "/...");
    out += Commented("language = \"en\"", "the operating modes' options; \"de\": the controller's German texts");
    out += "\n" + Commented("[server]", "the telegram server (thermgate) that --init asked");
    out += "host = " + TomlString(header.serverHost) + "\n";
    out += "port = " + std::to_string(header.serverPort) + "\n";
    out += Commented("# monitor_port = 29536", "thermgate's --monitor-port: bus diagnostics, values heard");
    out += "\n" + Commented("[mqtt]", "the MQTT broker: adapt to yours");
    out += Commented("host = \"127.0.0.1\"", "the broker's host name or address");
    out += Commented("port = 1883", "8883 for TLS");
    out += Commented("# client_id = \"thermgate-" + header.gateway + "\"", "default: thermgate-<gateway>");
    out += Commented("# user = \"thermgate\"", "login name, when the broker asks for one");
    out += Commented("# password_file = \"/etc/thermgate/mqtt.password\"", "first line: the password");
    out +=
        Commented("# ca_file = \"/etc/ssl/certs/ca-certificates.crt\"", "set: TLS, checked against these authorities");
    uint16_t controller = 0;
    bool first = true;
    for (const FoundElement& found : survey.elements) {
        if (first || found.controller != controller) {
            if (!first)
                AppendCops(out, survey, controller);
            out += "\n# controller " + IdText(found.controller) + "\n";
            AppendController(out, survey, found.controller, header.gateway);
        }
        first = false;
        controller = found.controller;
        AppendElement(out, found);
    }
    if (!first)
        AppendCops(out, survey, controller);
    return out;
}
