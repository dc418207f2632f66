// scan: reads elements of controllers through the server and writes a scan
// table file that the simulation and irmimic load as it stands.
//
// The file grows row by row and every row is flushed at once, so a scan that
// is stopped (Ctrl-C, a crash) leaves a loadable file with what was read;
// --resume continues after its last row. Rows of one controller stand
// together, controllers in the order given, elements ascending.
#include "apps/thermgatectl/Ctl.h"

#include "dictionary/ElsterTable.h"
#include "platform/Console.h"
#include "platform/Deadline.h"
#include "scan/ScanFileFormat.h"
#include "values/ElementLookup.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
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

// The controllers to scan, each once, in the order given; reports why not otherwise.
bool ReadControllers(const std::vector<std::string>& texts, std::vector<uint16_t>& controllers)
{
    for (const std::string& text : texts) {
        uint16_t id = 0;
        if (!ParseController(text, id))
            return false;
        if (std::find(controllers.begin(), controllers.end(), id) != controllers.end()) {
            ReportUsage(IdText(id) + " is given twice: the rows of a controller must stand together");
            return false;
        }
        controllers.push_back(id);
    }
    return true;
}

// The element indices of --elements, ascending, each once; every index of
// the element table without it.
bool ReadIndices(const std::string& elements, std::vector<uint16_t>& indices)
{
    if (elements.empty())
        indices = DistinctElementIndices();
    else if (!ReadRange(elements, indices) && !ReadElementFile(elements, indices))
        return false;
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return true;
}

// Where a resumed scan goes on: after the item of the file's last row.
// appending tells whether there is a file to go on with.
int ResumeAt(const std::string& path, const std::vector<ScanItem>& items, size_t& start, bool& appending)
{
    ScanFileEnd end;
    if (!PrepareScanFileResume(path, end)) {
        ReportError("cannot read or repair " + path);
        return exitUnanswered;
    }
    appending = end.exists;
    if (!end.hasEntry)
        return exitDone;
    auto at = std::find_if(items.begin(), items.end(), [&](const ScanItem& item) {
        return item.controller == end.last.canId && item.index == end.last.index;
    });
    if (at == items.end()) {
        ReportUsage(path + " ends with " + IdText(end.last.canId) + " " + IndexText(end.last.index) +
                    ", which this scan does not read");
        return exitUsage;
    }
    start = static_cast<size_t>(at - items.begin()) + 1;
    return exitDone;
}

// Reads the items from start on, each answered one a row of the file.
int ReadItems(const CtlOptions& options, const std::vector<ScanItem>& items, size_t start, ScanFileWriter& file)
{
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
            file.WriteEntry(scan_data{item.controller, item.index, value},
                            ElementName(item.index) + " " + ValueText(item.index, value));
        } else {
            ++unanswered;
            if (result != RequestResult::refused) {
                ReportError(IdText(item.controller) + " " + IndexText(item.index) + ": " + client.LastError());
                ExplainEndedConnection(options, client);
                status = exitUnanswered;
            }
        }
        progress.Step(result == RequestResult::answered);
    }
    progress.Finish(unanswered);
    return status;
}

}  // namespace

int RunScan(const CtlOptions& options, const ScanRequest& request)
{
    std::vector<uint16_t> controllers;
    std::vector<uint16_t> indices;
    if (!ReadControllers(request.controllers, controllers) || !ReadIndices(request.elements, indices))
        return exitUsage;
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
        const int resumed = ResumeAt(request.outputPath, items, start, appending);
        if (resumed != exitDone)
            return resumed;
    }
    ScanFileWriter file;
    if (!request.outputPath.empty() && !file.Open(request.outputPath, appending)) {
        ReportError("cannot write " + request.outputPath);
        return exitUnanswered;
    }
    if (!appending)
        file.WriteHeading(options.client.host + ":" + std::to_string(options.client.port), controllers);

    const int status = ReadItems(options, items, start, file);
    if (!file.Close()) {
        ReportError("cannot write " + request.outputPath);
        return exitUnanswered;
    }
    return status;
}
