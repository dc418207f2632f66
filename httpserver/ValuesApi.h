#pragma once
// The values of the JSON API: what the cache of the bus holds, and an
// element read or written on request.
//
//   GET /api/v1/controllers                       the controllers heard
//   GET /api/v1/values[?controller=0x180]         every value held
//   GET /api/v1/controllers/0x180/elements/AUSSENTEMP[?max_age=S]
//   PUT /api/v1/controllers/0x180/elements/0x000c   {"value": "45.5"}
//
// An element is read from the cache when its last answer is younger than
// max_age seconds (default 0: always ask), else on the bus. The HTTP server
// reaches the bus as the telegram clients do, through their answerer, one
// request of its own at a time: it paces with them and keeps the bus gap,
// and no burst of HTTP requests takes more of the bus than one client. The
// element's route runs on the HTTP server's worker, so the other
// connections are served while it waits.
//
// Errors: 400 a bad query, path or body; 403 a write under --read-only;
// 404 an element the table does not know; 405 another method; 409 a write
// the controller did not confirm (with what it holds); 415 a write that is
// not application/json; 422 a value the element's type does not take; 504
// no answer in time.
#include <string>

#include "can/TelegramAnswerer.h"
#include "canserver/ValueCache.h"
#include "httpserver/HttpServer.h"
#include "platform/Mutex.h"

class ValuesApi {
public:
    // cache and answerer outlive the API; readOnly refuses every write.
    ValuesApi(const ValueCache& cache, TelegramAnswerer& answerer, bool readOnly);

    // Adds the API's routes to the server's.
    void AddRoutes(HttpServerSettings& settings);

    HttpResponse Controllers() const;
    HttpResponse Values(const HttpRequest& request) const;
    HttpResponse Element(const HttpRequest& request);

private:
    HttpResponse Read(uint16_t controller, int row, double maxAge);
    HttpResponse Write(uint16_t controller, int row, const HttpRequest& request);
    // The reply of the answerer to the telegram, one at a time.
    ComfortTelegram Ask(const ComfortTelegram& request);
    // The value the controller answers for the element; false when none came.
    bool ReadOnBus(uint16_t controller, uint16_t index, uint16_t& value);

    const ValueCache& cache;
    TelegramAnswerer& answerer;
    const bool readOnly;
    // At most one request of the HTTP side waits for the bus.
    Mutex busTurn;
};

// The value of the "value" member of a JSON object such as {"value": "45.5"}
// (a string, or a number as it was written); false for anything else.
bool ValueOfJsonBody(const std::string& body, std::string& value);
