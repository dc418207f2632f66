// scan: reads elements of controllers through the server and writes a scan
// table file that the simulation and irmimic load as it stands.
//
// The file grows row by row and every row is flushed at once, so a scan that
// is stopped (Ctrl-C, a crash) leaves a loadable file with what was read;
// --resume continues after its last row. Rows of one controller stand
// together, controllers in the order given, elements ascending.
#include "apps/thermgatectl/Ctl.h"

#include "dictionary/ElsterTable.h"
#include "platform/Deadline.h"
#include "platform/TcpConnection.h"
#include "values/ElementLookup.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// One element to read: the position of the work in the scan's order.
struct ScanItem {
    uint16_t controller;
    uint16_t index;
};

bool ReadRange(const std::string& text, std::vector<uint16_t>& indices)
{
    const size_t dash = text.find('-');
    if (dash == std::string::npos)
        return false;
    uint32_t first = 0;
    uint32_t last = 0;
    if (!ParseWholeNumber(text.substr(0, dash), 0xFFFF, first) ||
        !ParseWholeNumber(text.substr(dash + 1), 0xFFFF, last))
        return false;
    if (first > last)
        return false;
    for (uint32_t index = first; index <= last; ++index) {
        if (index != 0x00FA)  // a telegram cannot carry it
            indices.push_back(static_cast<uint16_t>(index));
    }
    return true;
}

// A file of element names or indices, separated by spaces, commas or lines.
bool ReadElementFile(const std::string& path, std::vector<uint16_t>& indices)
{
    std::ifstream file(path);
    if (!file) {
        ReportUsage("--elements: \"" + path + "\" is neither a range FIRST-LAST nor a readable file");
        return false;
    }
    std::string word;
    while (file >> word) {
        std::replace(word.begin(), word.end(), ',', ' ');
        std::istringstream parts(word);
        std::string part;
        while (parts >> part) {
            uint32_t index = 0;
            if (ParseWholeNumber(part, 0xFFFF, index) && index != 0x00FA) {
                indices.push_back(static_cast<uint16_t>(index));
                continue;
            }
            const int row = FindElementRow(part);
            if (row < 0) {
                ReportUsage("--elements: unknown element \"" + part + "\" in " + path);
                return false;
            }
            indices.push_back(ElsterTable[row].index);
        }
    }
    return true;
}

// The last row of a partial scan file. The file is cut after its last whole
// line first, since a stop in the middle of a write may leave half a line.
// False when the file cannot be read; found tells whether it holds a row.
bool LastRowOfFile(const std::string& path, ScanItem& last, bool& found, bool& exists)
{
    found = false;
    std::ifstream file(path, std::ios::binary);
    exists = static_cast<bool>(file);
    if (!exists)
        return true;
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    file.close();
    const size_t end = text.rfind('\n');
    const size_t whole = end == std::string::npos ? 0 : end + 1;
    if (whole != text.size()) {
        text.erase(whole);
        std::ofstream rewrite(path, std::ios::binary | std::ios::trunc);
        rewrite << text;
        if (!rewrite)
            return false;
    }
    std::istringstream lines(text);
    std::string line;
    bool heading = true;
    while (std::getline(lines, line)) {
        if (heading) {
            heading = false;
            continue;
        }
        const size_t brace = line.find('{');
        if (brace == std::string::npos)
            continue;
        std::string numbers = line.substr(brace + 1);
        std::replace(numbers.begin(), numbers.end(), ',', ' ');
        std::istringstream fields(numbers);
        std::string id;
        std::string index;
        uint32_t idNumber = 0;
        uint32_t indexNumber = 0;
        if (fields >> id >> index && ParseWholeNumber(id, 0x7FF, idNumber) &&
            ParseWholeNumber(index, 0xFFFF, indexNumber)) {
            last = ScanItem{static_cast<uint16_t>(idNumber), static_cast<uint16_t>(indexNumber)};
            found = true;
        }
    }
    return true;
}

std::string Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string Duration(double seconds)
{
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// The progress line on a terminal: done/total, answered, rate, time left.
class Progress {
public:
    Progress(size_t totalItems, size_t doneBefore)
        : shown(IsTerminalStream(2))
        , total(totalItems)
        , done(doneBefore)
        , started(Deadline::Clock::now())
    {}

    void Step(bool gotAnswer)
    {
        ++done;
        ++thisRun;
        if (gotAnswer)
            ++answered;
        if (!shown)
            return;
        const double seconds = std::chrono::duration<double>(Deadline::Clock::now() - started).count();
        const double rate = seconds > 0 ? thisRun / seconds : 0;
        const double left = rate > 0 ? (total - done) / rate : 0;
        std::fprintf(stderr, "\r%zu/%zu  answered %zu  %.1f/s  %s left   ", done, total, answered, rate,
                     Duration(left).c_str());
        std::fflush(stderr);
    }

    void Finish(size_t unanswered)
    {
        if (shown)
            std::fprintf(stderr, "\n%zu rows written, %zu elements without answer\n", answered, unanswered);
    }

private:
    bool shown;
    size_t total;
    size_t done;
    size_t thisRun = 0;
    size_t answered = 0;
    Deadline::Clock::time_point started;
};

}  // namespace

int RunScan(const CtlOptions& options, const ScanRequest& request)
{
    std::vector<uint16_t> controllers;
    for (const std::string& text : request.controllers) {
        uint16_t id = 0;
        if (!ParseController(text, id))
            return exitUsage;
        if (std::find(controllers.begin(), controllers.end(), id) != controllers.end()) {
            ReportUsage(IdText(id) + " is given twice: the rows of a controller must stand together");
            return exitUsage;
        }
        controllers.push_back(id);
    }
    std::vector<uint16_t> indices;
    if (request.elements.empty())
        indices = DistinctElementIndices();
    else if (!ReadRange(request.elements, indices) && !ReadElementFile(request.elements, indices))
        return exitUsage;
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    if (request.resume && request.outputPath.empty()) {
        ReportUsage("--resume continues a file: give it with -o FILE");
        return exitUsage;
    }

    std::vector<ScanItem> items;
    for (uint16_t controller : controllers) {
        for (uint16_t index : indices)
            items.push_back(ScanItem{controller, index});
    }

    size_t start = 0;
    bool appending = false;
    if (request.resume) {
        ScanItem last{};
        bool found = false;
        bool exists = false;
        if (!LastRowOfFile(request.outputPath, last, found, exists)) {
            ReportError("cannot read or repair " + request.outputPath);
            return exitUnanswered;
        }
        appending = exists;
        if (found) {
            auto at = std::find_if(items.begin(), items.end(), [&](const ScanItem& item) {
                return item.controller == last.controller && item.index == last.index;
            });
            if (at == items.end()) {
                ReportUsage(request.outputPath + " ends with " + IdText(last.controller) + " " + IndexText(last.index) +
                            ", which this scan does not read");
                return exitUsage;
            }
            start = static_cast<size_t>(at - items.begin()) + 1;
        }
    }

    std::FILE* out = stdout;
    if (!request.outputPath.empty()) {
        out = std::fopen(request.outputPath.c_str(), appending ? "ab" : "wb");
        if (out == nullptr) {
            ReportError("cannot write " + request.outputPath);
            return exitUnanswered;
        }
    }
    if (!appending) {
        std::string heading = "scan of " + Today() + " from " + options.client.host + ":" +
                              std::to_string(options.client.port) + ", controllers";
        for (uint16_t controller : controllers)
            heading += " " + IdText(controller);
        std::fprintf(out, "%s\n", heading.c_str());
        std::fflush(out);
    }

    GatewayClient client(options.client);
    Progress progress(items.size(), start);
    size_t unanswered = 0;
    int status = exitDone;
    for (size_t i = start; i < items.size(); ++i) {
        const ScanItem& item = items[i];
        uint16_t value = 0;
        const RequestResult result = client.Read(item.controller, item.index, value);
        if (result == RequestResult::unreachable) {
            ReportError(client.LastError());
            status = exitUnreachable;
            break;
        }
        if (result == RequestResult::answered) {
            std::fprintf(out, "{ %s, %s, %s },  // %s %s\n", IdText(item.controller).c_str(),
                         IndexText(item.index).c_str(), RawText(value).c_str(), ElementName(item.index).c_str(),
                         ValueText(item.index, value).c_str());
            std::fflush(out);
        } else {
            ++unanswered;
            if (result != RequestResult::refused) {
                ReportError(IdText(item.controller) + " " + IndexText(item.index) + ": " + client.LastError());
                status = exitUnanswered;
            }
        }
        progress.Step(result == RequestResult::answered);
    }
    progress.Finish(unanswered);
    if (out != stdout && std::fclose(out) != 0) {
        ReportError("cannot write " + request.outputPath);
        return exitUnanswered;
    }
    return status;
}
