#pragma once
// What the gateway tells about itself over HTTP, gathered at one moment:
// the program, the bus it serves and its statistics, and the clients of
// each of its ports.
#include <cstdint>
#include <string>

#include "canserver/BusStatistics.h"

struct GatewayFigures {
    std::string version;
    std::string device;
    uint16_t identification = 0;
    std::string identificationVersion;  // the identification as the version text the console shows
    BusStatistics::Snapshot bus;
    int telegramClients = 0;
    int monitorClients = 0;
    int httpClients = 0;
    // For the page: whether it offers writes.
    bool readOnly = false;
};

// GET /metrics: Prometheus' text exposition format (version 0.0.4), every
// family with its HELP and TYPE, counters ending in _total, times in
// seconds, the load a ratio from 0 to 1.
std::string MetricsText(const GatewayFigures& figures);
constexpr const char* metricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// GET /api/v1/info: the figures as one JSON object; the statistics under
// the names of the monitor port's statistics line.
std::string InfoJson(const GatewayFigures& figures);
constexpr const char* jsonContentType = "application/json; charset=utf-8";
