#include "httpserver/RequestGuard.h"

#include <cctype>
#include <cstring>

#include "can/SafeText.h"
#include "platform/NetHelpers.h"

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The host part of "host[:port]" or "[v6][:port]"; empty when the form is
// broken (a port that is not a number, an unclosed bracket).
std::string HostPart(const std::string& authority)
{
    std::string host = authority;
    std::string port;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return std::string();
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && port[0] != ':')
            return std::string();
    } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
    }
    if (!port.empty()) {
        if (port.size() < 2 || port.size() > 6)
            return std::string();
        for (size_t i = 1; i < port.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(port[i])))
                return std::string();
        }
    }
    return host;
}

bool IsBracketedV6(const std::string& host)
{
    if (host.size() < 4 || host.front() != '[' || host.back() != ']')
        return false;
    for (size_t i = 1; i + 1 < host.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(host[i]);
        if (!std::isxdigit(c) && c != ':' && c != '.')
            return false;
    }
    return true;
}

// The authority an Origin names ("http://host[:port]"), with the scheme's
// own port left out as browsers leave it out of Host; empty for another
// form (such as "null").
std::string OriginAuthority(const std::string& origin)
{
    static const char* const schemes[][2] = {{"http://", ":80"}, {"https://", ":443"}};
    const std::string lower = Lower(origin);
    for (const auto& scheme : schemes) {
        const size_t length = std::strlen(scheme[0]);
        if (lower.compare(0, length, scheme[0]) != 0)
            continue;
        std::string authority = lower.substr(length);
        if (authority.empty() || authority.find('/') != std::string::npos)
            return std::string();
        const std::string defaultPort = scheme[1];
        if (authority.size() > defaultPort.size() &&
            authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
            authority.resize(authority.size() - defaultPort.size());
        return authority;
    }
    return std::string();
}

std::string WithoutDefaultPort(std::string authority)
{
    static const std::string http = ":80";
    if (authority.size() > http.size() && authority.compare(authority.size() - http.size(), http.size(), http) == 0)
        authority.resize(authority.size() - http.size());
    return authority;
}

}  // namespace

std::optional<std::string> ForeignRequest(const RequestOrigin& request, const std::vector<std::string>& hostNames)
{
    if (request.host == nullptr || request.host[0] == '\0')
        return std::string("a request must name the host it is sent to (Host)");
    const std::string host = Lower(request.host);
    const std::string name = HostPart(host);
    bool known = !name.empty() && (name == "localhost" || IsDottedIPv4(name.c_str()) || IsBracketedV6(name));
    for (const std::string& given : hostNames)
        known = known || (!name.empty() && name == Lower(given));
    if (!known)
        return "host " + SafeText(request.host) + " is not this gateway's (an address, localhost or --http-host NAME)";
    // Only the gateway's own page and what the user typed or bookmarked.
    // "same-site" is another origin too: a page on another port of the same
    // host (or of a sibling name), which a browser lets send a GET without
    // an Origin, such as an image's, and so a read on the bus.
    if (request.secFetchSite != nullptr) {
        const std::string site = Lower(request.secFetchSite);
        if (site != "same-origin" && site != "none")
            return std::string("a request from another site is not served");
    }
    if (request.origin != nullptr && OriginAuthority(request.origin) != WithoutDefaultPort(host))
        return "a request from " + SafeText(request.origin) + " is not served here";
    return std::nullopt;
}

bool IsJsonContentType(const char* contentType)
{
    if (contentType == nullptr)
        return false;
    std::string type = Lower(contentType);
    if (const size_t semicolon = type.find(';'); semicolon != std::string::npos)
        type.resize(semicolon);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    return type == "application/json";
}
