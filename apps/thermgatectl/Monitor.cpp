// monitor: the frames of thermgate's monitor port (the raw mode of the
// socketcand protocol) or of a candump log, one line each as they come, or,
// with --inventory, what every controller sent; --scan-table keeps the last
// values as a scan table file that thermgate's simulation loads.
//
// Live, the program runs until Ctrl-C (SIGINT) or SIGTERM, exit status 0,
// or until the connection is lost, status 3. A log is read to its end;
// lines that fit no candump form make the status 1.
#include "apps/thermgatectl/Ctl.h"

#include "busmonitor/SocketcandClient.h"
#include "can/CandumpText.h"
#include "can/TelegramFields.h"
#include "dictionary/ElsterTable.h"
#include "platform/Deadline.h"
#include "platform/StopSignals.h"
#include "platform/StoppableThread.h"
#include "platform/Console.h"
#include "platform/WakeEvent.h"
#include "scan/ScanFileFormat.h"
#include "values/ElementInventory.h"
#include "values/ElementLookup.h"
#include "values/FrameJson.h"
#include "values/ServerAddress.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

// socketcand's customary port, the monitor port's default.
constexpr uint16_t monitorPort = 29536;
// --inventory SECONDS at most: the time in milliseconds fits an int.
constexpr uint32_t inventorySecondsMax = 2000000;

// What the command line asks for, read and checked.
struct MonitorPlan {
    FrameFilter filter;
    bool collect = false;  // an inventory or a scan table is made
    int inventorySeconds = 0;
    std::string host = "localhost";
    uint16_t port = monitorPort;
};

// Every frame goes through here: kept or not, counted, printed.
class FrameSink {
public:
    FrameSink(const CtlOptions& ctlOptions, const MonitorRequest& monitorRequest, const MonitorPlan& monitorPlan)
        : options(ctlOptions)
        , request(monitorRequest)
        , plan(monitorPlan)
    {}

    void Take(const CanFrame& frame, bool errorFrame, bool hasTime, int64_t seconds, int32_t microseconds)
    {
        const FrameDescription description = DescribeFrame(frame, errorFrame);
        if (!plan.filter.Keeps(description))
            return;
        ++kept;
        if (plan.collect)
            inventory.Add(description);
        if (!request.inventory)
            Print(description, hasTime, seconds, microseconds);
    }

    size_t Kept() const { return kept; }
    ElementInventory inventory;

private:
    void Print(const FrameDescription& d, bool hasTime, int64_t seconds, int32_t microseconds) const
    {
        const std::string time = hasTime ? LocalTimeOfDayText(seconds, microseconds) : "--:--:--.---";
        if (!options.json) {
            std::cout << time << "  " << FrameSummary(d, request.raw) << "\n";
            return;
        }
        const WallTime when{seconds, microseconds};
        std::cout << FrameJson(d, hasTime ? &when : nullptr, request.raw) << "\n";
    }

    const CtlOptions& options;
    const MonitorRequest& request;
    const MonitorPlan& plan;
    size_t kept = 0;
};

// SIGINT and SIGTERM signal the stop event, which ends every wait of the
// monitor at once; the watch ends with its object.
class StopOnSignal {
public:
    explicit StopOnSignal(WakeEvent& stopEvent)
        : stop(stopEvent)
        , watcher([this] { Watch(); }, [this] { stop.Signal(); })
    {
        watcher.Start();
    }

private:
    void Watch()
    {
        const int signals = StopSignalDescriptor();
        while (!watcher.IsStopRequested()) {
            // Without a signal descriptor the signals are looked for every 100 ms.
            WaitForDescriptor(signals, waitReadable, &stop, signals == -1 ? 100 : -1);
            if (StopSignalReceived()) {
                stop.Signal();
                return;
            }
        }
    }

    WakeEvent& stop;
    StoppableThread watcher;  // last: stopped before the rest goes
};

// The line on a terminal while an inventory is taken, updated in place.
class InventoryProgress {
public:
    explicit InventoryProgress(bool wanted) : shown(wanted && IsTerminalStream(2)) {}

    bool Shown() const { return shown; }
    void Show(int secondsLeft, const FrameSink& sink)
    {
        if (!shown)
            return;
        std::fprintf(stderr, "\rlistening, %d s left: %zu frames, %zu elements of %zu controllers   ", secondsLeft,
                     sink.Kept(), sink.inventory.ElementCount(), sink.inventory.ControllerCount());
        std::fflush(stderr);
    }
    void Finish()
    {
        if (shown)
            std::fprintf(stderr, "\n");
    }

private:
    bool shown;
};

bool ReadMonitorController(const std::string& text, uint16_t& id)
{
    uint32_t number = 0;
    if (!ParseWholeNumber(text, 0x7FF, number)) {
        ReportUsage("\"" + text + "\" is not a CAN id (0x000 to 0x7ff)");
        return false;
    }
    id = static_cast<uint16_t>(number);
    return true;
}

// The request's options read into the plan; reports why not otherwise.
bool Plan(const MonitorRequest& request, const std::string& server, MonitorPlan& plan)
{
    for (const std::string& text : request.controllers) {
        uint16_t id = 0;
        if (!ReadMonitorController(text, id))
            return false;
        plan.filter.controllers.insert(id);
    }
    for (const std::string& text : request.elements) {
        const int row = ParseElement(text);
        if (row < 0)
            return false;
        plan.filter.indices.insert(ElsterTable[row].index);
    }
    const bool live = request.candump.empty();
    if (request.inventory && request.raw) {
        ReportUsage("--raw shows frames, --inventory the elements they carried: give one of them");
        return false;
    }
    if (request.inventory && live) {
        uint32_t seconds = 0;
        if (!ParseWholeNumber(request.inventorySeconds, inventorySecondsMax, seconds) || seconds == 0) {
            ReportUsage("--inventory takes the SECONDS to listen, 1 to " + std::to_string(inventorySecondsMax) +
                        " (with --candump it takes the whole log)");
            return false;
        }
        plan.inventorySeconds = static_cast<int>(seconds);
    }
    if (!request.scanTable.empty() && live && !request.inventory) {
        ReportUsage("--scan-table needs --inventory SECONDS or --candump FILE");
        return false;
    }
    plan.collect = request.inventory || !request.scanTable.empty();
    if (request.serverGiven && !ParseServerAddress(server, plan.host, plan.port)) {
        ReportUsage("-s takes HOST[:PORT], such as localhost:29536");
        return false;
    }
    return true;
}

void PrintInventory(const CtlOptions& options, const ElementInventory& inventory)
{
    for (const InventoryEntry& entry : inventory.Entries()) {
        const std::string value = ValueText(entry.index, entry.lastValue);
        if (options.json) {
            Json line;
            line["controller"] = IdText(entry.controller);
            line["element"] = ElementName(entry.index);
            line["index"] = entry.index;
            line["count"] = entry.count;
            line["raw"] = entry.lastValue;
            line["value"] = value;
            std::cout << line.dump() << "\n";
        } else {
            std::cout << IdText(entry.controller) << "  " << ElementName(entry.index) << " (" << IndexText(entry.index)
                      << ")  count " << entry.count << "  last " << value << "\n";
        }
    }
    std::cout.flush();
}

// The last values as a scan table file; source names where they came from.
int WriteScanTable(const std::string& path, const std::string& source, const ElementInventory& inventory)
{
    const std::vector<InventoryEntry> entries = inventory.Entries();
    std::vector<uint16_t> controllers;
    for (const InventoryEntry& entry : entries) {
        if (controllers.empty() || controllers.back() != entry.controller)
            controllers.push_back(entry.controller);
    }
    ScanFileWriter file;
    if (!file.Open(path, false)) {
        ReportError("cannot write " + path);
        return exitUnanswered;
    }
    file.WriteHeading(source, controllers);
    for (const InventoryEntry& entry : entries) {
        // No telegram reads 0x00FA back, and the loader skips it.
        if (entry.index == 0x00FA)
            continue;
        file.WriteEntry(scan_data{entry.controller, entry.index, entry.lastValue},
                        ElementName(entry.index) + " " + ValueText(entry.index, entry.lastValue));
    }
    if (!file.Close()) {
        ReportError("cannot write " + path);
        return exitUnanswered;
    }
    return exitDone;
}

// The inventory and the scan table at the end of a run; status is the run's.
int Conclude(const CtlOptions& options, const MonitorRequest& request, const FrameSink& sink, const std::string& source,
             int status)
{
    if (request.inventory)
        PrintInventory(options, sink.inventory);
    if (!request.scanTable.empty()) {
        const int written = WriteScanTable(request.scanTable, source, sink.inventory);
        if (status == exitDone)
            status = written;
    }
    return status;
}

int RunCandump(const CtlOptions& options, const MonitorRequest& request, const MonitorPlan& plan)
{
    const bool standardInput = request.candump == "-";
    std::ifstream file;
    if (!standardInput) {
        file.open(request.candump, std::ios::binary);
        if (!file) {
            ReportUsage("--candump: cannot read " + request.candump);
            return exitUsage;
        }
    }
    std::istream& in = standardInput ? std::cin : file;
    FrameSink sink(options, request, plan);
    size_t unread = 0;
    std::string line;
    while (std::getline(in, line)) {
        CandumpRecord record;
        const CandumpLineKind kind = ReadCandumpLine(line, record);
        if (kind == CandumpLineKind::unreadable)
            ++unread;
        if (kind != CandumpLineKind::frame)
            continue;
        sink.Take(record.frame, record.errorFrame, record.hasTime, record.seconds, record.microseconds);
        // A log piped in live shows each frame as it comes.
        if (standardInput)
            std::cout.flush();
    }
    std::cout.flush();
    const int status =
        Conclude(options, request, sink,
                 standardInput ? "a candump log on standard input" : "candump log " + request.candump, exitDone);
    if (unread > 0) {
        ReportError(std::to_string(unread) + (unread == 1 ? " line" : " lines") + " of " +
                    (standardInput ? "standard input" : request.candump) + " not read");
        return exitUnanswered;
    }
    return status;
}

// What the server sends beside frames: its errors and anything unreadable
// are told on stderr; the rest means nothing to a monitor.
void TellMessage(const SocketcandMessage& message, const std::string& endpoint)
{
    using Kind = SocketcandMessage::Kind;
    if (message.kind == Kind::error)
        ReportError(endpoint + " reports: " + message.text);
    else if (message.kind == Kind::malformed || message.kind == Kind::other)
        ReportError(endpoint + " sent a message that does not read: < " + message.text + " >");
    else if (message.kind == Kind::stray)
        ReportError(endpoint + " sent text outside a message: " + message.text);
}

int RunLive(const CtlOptions& options, const MonitorRequest& request, const MonitorPlan& plan)
{
    // Blocked before the watch's thread starts, so that it inherits the block.
    InstallStopSignals();
    WakeEvent stop;
    StopOnSignal watch(stop);
    SocketcandClient client(&stop);
    const Status opened = client.Open(plan.host, plan.port, options.client.connectTimeoutMs);
    if (opened.Code() == StatusCode::woken)
        return exitDone;
    if (!opened.IsOk()) {
        ReportError(opened.Text());
        return exitUnreachable;
    }
    const std::string endpoint = plan.host + ":" + std::to_string(plan.port);
    FrameSink sink(options, request, plan);
    const Deadline end = request.inventory ? Deadline::In(plan.inventorySeconds * 1000) : Deadline::Never();
    InventoryProgress progress(request.inventory);
    int status = exitDone;
    for (;;) {
        // The progress line is brought up to date every second.
        int waitMs = end.RemainingMs();
        if (progress.Shown())
            waitMs = std::min(waitMs, 1000);
        progress.Show((end.RemainingMs() + 999) / 1000, sink);
        std::vector<SocketcandMessage> messages;
        const SocketcandClient::Received received = client.Receive(messages, waitMs);
        for (const SocketcandMessage& message : messages) {
            if (message.kind == SocketcandMessage::Kind::frame)
                sink.Take(message.frame, message.errorFrame, true, message.seconds, message.microseconds);
            else
                TellMessage(message, endpoint);
        }
        std::cout.flush();
        // A reader that went away (monitor | head) ends the monitor as Ctrl-C does.
        if (!std::cout || received == SocketcandClient::Received::woken || end.Passed())
            break;
        if (received == SocketcandClient::Received::lost) {
            ReportError(client.LastError());
            status = exitUnreachable;
            break;
        }
    }
    progress.Finish();
    return Conclude(options, request, sink, "the monitor port " + endpoint, status);
}

}  // namespace

CLI::App* AddMonitorCommand(CLI::App& app, MonitorRequest& request)
{
    CLI::App* monitor =
        app.add_subcommand("monitor", "the frames on the bus, decoded, from thermgate's monitor port or a candump log");
    monitor->footer(
        "Live, -s names the monitor port (default localhost:29536; a HOST without a port takes 29536), and\n"
        "the frames are shown until Ctrl-C (status 0) or until the connection is lost (status 3). A frame\n"
        "that carries no telegram is shown raw. --inventory shows no frames but, at the end, every element\n"
        "each controller sent a value of (in writes and answers), how often, and the last value.\n"
        "--scan-table needs --inventory or --candump. Lines of a log that fit no candump form are counted\n"
        "on stderr, and make the status 1.");
    monitor->add_option("--controller", request.controllers, "only frames from or to this CAN id (repeatable)")
        ->type_name("ID");
    monitor->add_option("--element", request.elements, "only frames of this element (repeatable)")->type_name("NAME");
    monitor->add_flag("--raw", request.raw, "every frame as identifier and data bytes");
    monitor->add_option("--candump", request.candump, "decode a candump log instead, - for standard input")
        ->type_name("FILE");
    CLI::Option* inventory = monitor
                                 ->add_option("--inventory", request.inventorySeconds,
                                              "listen SECONDS, then list what each controller sent (--candump: "
                                              "the whole log, no value needed)")
                                 ->type_name("[SECONDS]")
                                 ->expected(0, 1);
    monitor->add_option("--scan-table", request.scanTable, "write the last values as a scan table file")
        ->type_name("FILE");
    monitor->callback([&request, inventory] { request.inventory = inventory->count() > 0; });
    return monitor;
}

int RunMonitor(const CtlOptions& options, const MonitorRequest& request, const std::string& server)
{
    MonitorPlan plan;
    if (!Plan(request, server, plan))
        return exitUsage;
    if (!request.candump.empty())
        return RunCandump(options, request, plan);
    return RunLive(options, request, plan);
}
