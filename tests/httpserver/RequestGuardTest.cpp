#include "httpserver/RequestGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct OriginCase {
    const char* what;
    const char* host;
    const char* origin;
    const char* secFetchSite;
    bool served;
};

// A page of another site, through the visitor's browser, or a name that
// some DNS pointed at the gateway: refused. The gateway's own page, and
// tools that send no browser headers: served.
const OriginCase originCases[] = {
    {"an address", "192.168.1.20:8080", nullptr, nullptr, true},
    {"an address without port", "192.168.1.20", nullptr, nullptr, true},
    {"localhost", "localhost:8080", nullptr, nullptr, true},
    {"localhost in capitals", "LocalHost:8080", nullptr, nullptr, true},
    {"an IPv6 literal", "[::1]:8080", nullptr, nullptr, true},
    {"a name given with --http-host", "heatpump.lan:8080", nullptr, nullptr, true},
    {"the given name in capitals", "HeatPump.LAN", nullptr, nullptr, true},
    {"the page itself", "192.168.1.20:8080", "http://192.168.1.20:8080", "same-origin", true},
    {"the page, default port left out", "192.168.1.20", "http://192.168.1.20", nullptr, true},
    {"the page, default port in Host", "192.168.1.20:80", "http://192.168.1.20", nullptr, true},
    {"typed into the address bar", "192.168.1.20:8080", nullptr, "none", true},
    {"a rebound name", "evil.example:8080", nullptr, nullptr, false},
    {"a rebound name and its own page as origin", "evil.example", "http://evil.example", nullptr, false},
    {"no Host", nullptr, nullptr, nullptr, false},
    {"an empty Host", "", nullptr, nullptr, false},
    {"a Host with a broken port", "192.168.1.20:80x", nullptr, nullptr, false},
    {"a Host with a path", "192.168.1.20/x", nullptr, nullptr, false},
    {"a name that only starts like an address", "192.168.1.20.evil.example", nullptr, nullptr, false},
    {"marked cross-site", "192.168.1.20:8080", nullptr, "cross-site", false},
    // A page on another port of the gateway's host: its image or no-cors
    // GET carries no Origin.
    {"marked same-site", "192.168.1.20:8080", nullptr, "same-site", false},
    {"marked same-site in capitals", "192.168.1.20:8080", nullptr, "Same-Site", false},
    {"a mark no browser sends", "192.168.1.20:8080", nullptr, "nearby", false},
    {"another origin", "192.168.1.20:8080", "http://evil.example", nullptr, false},
    {"the right host, another port", "192.168.1.20:8080", "http://192.168.1.20:9090", nullptr, false},
    {"an opaque origin", "192.168.1.20:8080", "null", nullptr, false},
    {"an origin with a path", "192.168.1.20:8080", "http://192.168.1.20:8080/x", nullptr, false},
};

TEST(RequestGuard, ServesTheGatewaysOwnHostsAndRefusesOtherSites)
{
    const std::vector<std::string> names = {"heatpump.lan"};
    for (const OriginCase& c : originCases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> refused = ForeignRequest({c.host, c.origin, c.secFetchSite}, names);
        EXPECT_EQ(!refused.has_value(), c.served) << (refused ? *refused : std::string("served"));
    }
}

TEST(RequestGuard, TheRefusalSaysWhatWasWrongWithTheOutsideTextMadeSafe)
{
    EXPECT_EQ(ForeignRequest({"evil.example\x1b[31m", nullptr, nullptr}, {}).value_or(""),
              "host evil.example\\x1b[31m is not this gateway's (an address, localhost or --http-host NAME)");
    EXPECT_EQ(ForeignRequest({"10.0.0.1", nullptr, "cross-site"}, {}).value_or(""),
              "a request from another site is not served");
    EXPECT_EQ(ForeignRequest({"10.0.0.1", "http://evil.example", nullptr}, {}).value_or(""),
              "a request from http://evil.example is not served here");
    EXPECT_TRUE(ForeignRequest({"heatpump.lan", nullptr, nullptr}, {}).has_value())
        << "a name is served only when it was given";
}

TEST(RequestGuard, OnlyABodyDeclaredAsJsonIsTaken)
{
    const struct {
        const char* type;
        bool json;
    } cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON ;charset=UTF-8", true},
        {nullptr, false},
        {"", false},
        {"text/plain", false},
        {"application/x-www-form-urlencoded", false},
        {"multipart/form-data; boundary=x", false},
        {"application/jsonp", false},
        {"application/json-patch+json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type == nullptr ? "(none)" : c.type);
        EXPECT_EQ(IsJsonContentType(c.type), c.json);
    }
}

}  // namespace
