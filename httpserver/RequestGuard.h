#pragma once
// What keeps other web sites away from the gateway: a page that a visitor
// of the home network opens elsewhere must not reach the controllers
// through the visitor's browser, neither by writes nor by reads that cost
// bus time.
//
// - The Host a request names must be an IP address, "localhost" or one of
//   the names the gateway was given (--http-host): a name the attacker's
//   DNS turned towards the gateway (DNS rebinding) is refused.
// - A request the browser marks as from anything but the gateway's own
//   page or the user's own hand (Sec-Fetch-Site other than "same-origin" or
//   "none": "same-site" is another port of the host too), or whose Origin is
//   not the host it was sent to, is refused.
// - A write's body must be declared as JSON: a plain form, which a foreign
//   page may send without asking, is never taken.
// No CORS header is ever sent, so a browser keeps foreign pages from
// reading what the gateway answers.
#include <optional>
#include <string>
#include <vector>

struct RequestOrigin {
    const char* host = nullptr;          // the Host header; null when absent
    const char* origin = nullptr;        // the Origin header; null when absent
    const char* secFetchSite = nullptr;  // the Sec-Fetch-Site header; null when absent
};

// Why the request is refused (403), or nothing when it may be served.
// hostNames: the names given besides addresses and localhost, compared
// without regard to case.
std::optional<std::string> ForeignRequest(const RequestOrigin& request, const std::vector<std::string>& hostNames);

// True for "application/json", with or without parameters (charset=...).
bool IsJsonContentType(const char* contentType);
