#pragma once
// The element table as the page's search box asks it: no bus, no cache.
//
//   GET /api/v1/elements?match=temp
//   {"elements": [{"index": 12, "element": "AUSSENTEMP", "english":
//     "Outside temperature", "type": "dec_val"}, ...], "more": 0}
//
// The rows whose table or English name holds the text (any case), as
// thermgatectl find matches them, at most maxMatches of them in table
// order; "more" counts those left out. A match that is an element's name
// or index ("AUSSENTEMP", "0x000c") comes first. Errors: 400 without a
// match text or with another parameter, 404 below the path, 405 another
// method.
#include "httpserver/HttpServer.h"

constexpr size_t maxElementMatches = 50;

HttpResponse ElementSearch(const HttpRequest& request);

// Adds the route to the server's.
void AddElementSearchRoute(HttpServerSettings& settings);
