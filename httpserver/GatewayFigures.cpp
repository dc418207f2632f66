#include "httpserver/GatewayFigures.h"

#include <cmath>
#include <cstdio>

#include "httpserver/JsonText.h"

namespace {

// A sample value: integers as such, others with the digits a double holds.
std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string Number(uint64_t value)
{
    return std::to_string(value);
}

// A label value in the exposition format: backslash, quote and newline escaped.
std::string LabelValue(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

void Family(std::string& out, const char* name, const char* type, const char* help)
{
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
}

void Sample(std::string& out, const std::string& name, const std::string& value)
{
    out += name + " " + value + "\n";
}

}  // namespace

std::string MetricsText(const GatewayFigures& f)
{
    const BusStatistics::Snapshot& bus = f.bus;
    std::string out;
    Family(out, "thermgate_frames_received_total", "counter", "CAN frames received from the bus.");
    Sample(out, "thermgate_frames_received_total", Number(bus.received));
    Family(out, "thermgate_frames_sent_total", "counter", "CAN frames this gateway put on the bus.");
    Sample(out, "thermgate_frames_sent_total", Number(bus.sent));
    Family(out, "thermgate_error_frames_total", "counter", "Error frames the adapter reported.");
    Sample(out, "thermgate_error_frames_total", Number(bus.errorFrames));
    Family(out, "thermgate_bus_state_changes_total", "counter", "Changes of the bus state the adapter reported.");
    Sample(out, "thermgate_bus_state_changes_total", Number(bus.busStateChanges));
    Family(out, "thermgate_requests_total", "counter", "Requests forwarded to the bus, by their outcome.");
    Sample(out, "thermgate_requests_total{result=\"answered\"}", Number(bus.answered));
    Sample(out, "thermgate_requests_total{result=\"unanswered\"}", Number(bus.unanswered));

    Family(out, "thermgate_answer_seconds", "histogram", "Time from a forwarded request to the controller's answer.");
    uint64_t cumulative = 0;
    for (size_t bucket = 0; bucket < BusStatistics::answerBucketBounds.size(); ++bucket) {
        cumulative += bus.answerBuckets[bucket];
        Sample(out, "thermgate_answer_seconds_bucket{le=\"" + Number(BusStatistics::answerBucketBounds[bucket]) + "\"}",
               Number(cumulative));
    }
    Sample(out, "thermgate_answer_seconds_bucket{le=\"+Inf\"}", Number(bus.answered));
    Sample(out, "thermgate_answer_seconds_sum", Number(bus.answerSecondsSum));
    Sample(out, "thermgate_answer_seconds_count", Number(bus.answered));

    Family(out, "thermgate_bus_load_ratio", "gauge",
           "Share of the bus's capacity used over the last 10 seconds (0 to 1).");
    Sample(out, "thermgate_bus_load_ratio", Number(bus.busLoadPercent / 100.0));
    Family(out, "thermgate_clients", "gauge", "Clients connected now, by port.");
    Sample(out, "thermgate_clients{kind=\"telegram\"}", Number(static_cast<uint64_t>(f.telegramClients)));
    Sample(out, "thermgate_clients{kind=\"monitor\"}", Number(static_cast<uint64_t>(f.monitorClients)));
    Sample(out, "thermgate_clients{kind=\"http\"}", Number(static_cast<uint64_t>(f.httpClients)));
    Family(out, "thermgate_frames_dropped_total", "counter",
           "Frames that slow monitor clients and frame streams missed.");
    Sample(out, "thermgate_frames_dropped_total", Number(bus.dropped));
    Family(out, "thermgate_build_info", "gauge", "The gateway's version; the value is always 1.");
    Sample(out, "thermgate_build_info{version=\"" + LabelValue(f.version) + "\"}", "1");
    return out;
}

std::string InfoJson(const GatewayFigures& f)
{
    const BusStatistics::Snapshot& bus = f.bus;
    char identification[8];
    std::snprintf(identification, sizeof identification, "0x%4.4x", f.identification);
    // One decimal, as the statistics line has them.
    auto tenth = [](double value) {
        char text[40];
        std::snprintf(text, sizeof text, "%.1f", value);
        return std::string(text);
    };
    std::string out = "{";
    out += "\"version\": " + JsonString(f.version);
    out += ", \"device\": " + JsonString(f.device);
    out += ", \"identification\": " + JsonString(identification);
    out += ", \"identification_version\": " + JsonString(f.identificationVersion);
    out += ", \"statistics\": {";
    out += "\"rx\": " + Number(bus.received);
    out += ", \"tx\": " + Number(bus.sent);
    out += ", \"errors\": " + Number(bus.errorFrames);
    out += ", \"busload\": " + tenth(bus.busLoadPercent);
    out += ", \"requests\": " + Number(bus.requests);
    out += ", \"answered\": " + Number(bus.answered);
    out += ", \"unanswered\": " + Number(bus.unanswered);
    out += ", \"answer_ms_median\": " + tenth(bus.answerMsMedian);
    out += ", \"answer_ms_p95\": " + tenth(bus.answerMsP95);
    out += ", \"dropped\": " + Number(bus.dropped);
    out += ", \"uptime\": " + Number(static_cast<uint64_t>(std::floor(bus.uptimeSeconds)));
    out += "}, \"clients\": {";
    out += "\"telegram\": " + std::to_string(f.telegramClients);
    out += ", \"monitor\": " + std::to_string(f.monitorClients);
    out += ", \"http\": " + std::to_string(f.httpClients);
    out += "}";
    out += std::string(", \"read_only\": ") + (f.readOnly ? "true" : "false");
    out += ", \"token\": " + JsonString(f.token);
    out += "}";
    return out;
}
