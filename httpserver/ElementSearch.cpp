#include "httpserver/ElementSearch.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dictionary/ElsterTable.h"
#include "dictionary/EnglishNames.h"
#include "dictionary/ValueTypeNames.h"
#include "httpserver/GatewayFigures.h"
#include "httpserver/JsonText.h"
#include "values/ElementLookup.h"

namespace {

const std::string elementsPath = "/api/v1/elements";
// Longer than any name of the table, English or not.
constexpr size_t longestMatch = 100;

std::string RowJson(int row)
{
    const ElsterEntry& entry = ElsterTable[row];
    const char* english = EnglishNameOfElement(entry.name);
    return "{\"index\": " + std::to_string(entry.index) + ", \"element\": " + JsonString(entry.name) +
           ", \"english\": " + (english != nullptr ? JsonString(english) : std::string("null")) +
           ", \"type\": " + JsonString(ValueTypeName(entry.type)) + "}";
}

}  // namespace

HttpResponse ElementSearch(const HttpRequest& request)
{
    if (request.path != elementsPath)
        return JsonError(404, "not found");
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse refused = JsonError(405, "method not allowed");
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    std::string match;
    bool given = false;
    for (const auto& argument : request.query) {
        if (argument.first != "match")
            return JsonError(400, "unknown query parameter " + argument.first);
        match = argument.second;
        given = true;
    }
    if (!given || match.empty() || match.size() > longestMatch)
        return JsonError(400, "match needs a text of 1 to " + std::to_string(longestMatch) + " characters");
    std::vector<int> rows = MatchElementRows(match);
    // What the text names exactly goes first, as a read of it would take it.
    const int named = FindElementRow(match);
    if (named >= 0) {
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [named](int row) { return ElsterTable[row].index == ElsterTable[named].index; }),
                   rows.end());
        rows.insert(rows.begin(), named);
    }
    std::string body = "{\"elements\": [";
    const size_t shown = std::min(rows.size(), maxElementMatches);
    for (size_t i = 0; i < shown; ++i)
        body += (i == 0 ? "" : ", ") + RowJson(rows[i]);
    body += "], \"more\": " + std::to_string(rows.size() - shown) + "}";
    HttpResponse response;
    response.contentType = jsonContentType;
    response.body = std::move(body);
    return response;
}

void AddElementSearchRoute(HttpServerSettings& settings)
{
    settings.prefixRoutes.push_back({elementsPath, ElementSearch});
}
