// thermgate: the telegram server. Opens one CAN interface (or the simulated
// device of the scan table), then serves PC clients on TCP port 5524 until it
// is asked to end by SIGTERM or SIGINT.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "can/ComfortTelegram.h"
#include "can/SafeText.h"
#include "dictionary/ElsterEntry.h"
#include "dictionary/ValueFormat.h"
#include "platform/Console.h"
#include "platform/DescriptorLimit.h"
#include "platform/NetHelpers.h"
#include "platform/Status.h"
#include "platform/StopSignals.h"
#include "platform/SystemdNotify.h"
#include "canserver/BusAnswerer.h"
#include "canserver/BusReceiver.h"
#include "canserver/ReadOnlyAnswerer.h"
#include "canserver/RequestEngine.h"
#include "canserver/BusStatistics.h"
#include "canserver/SimulatedBusTraffic.h"
#include "canserver/ValueCache.h"
#include "busmonitor/MonitorServer.h"
#ifdef THERMGATE_HTTP
#include "httpserver/GatewayFigures.h"
#include "httpserver/ElementSearch.h"
#include "httpserver/FrameStream.h"
#include "httpserver/HttpServer.h"
#include "httpserver/ValueMetrics.h"
#include "httpserver/PageAssets.h"
#include "httpserver/ValuesApi.h"
#endif
#include "scan/ScanTable.h"
#include "scan/SimulatedAnswerer.h"
#include "telegramserver/TelegramServer.h"

namespace {

constexpr int failureStatus = -1;
// Descriptors besides the clients': standard streams, the listening socket,
// the adapter, wake events, the notify socket, a library's own.
constexpr int descriptorReserve = 64;
// The least rest between two bus requests, and the wait for the answer of a
// forwarded read.
constexpr int defaultBusGapMs = 50;
constexpr int busAnswerMs = 50;

void PrintBanner()
{
    ConsolePrint(Priority::note,
                 "Elster-Kromschr\xc3\xb6"
                 "der TCP/IP server\n");
    ConsolePrint(Priority::note, "thermgate - Elster CAN bus gateway for Linux\n");
}

void PrintUsage()
{
    ConsolePrint(
        Priority::note,
        "\nusage:\n  thermgate ( <can device> | \"simulation\" ) [ <scan table name> ] [ \"binary_protocol\" ] "
        "[ \"trace\" ]\n\nexample: thermgate COM1 \n\n");
}

// The named options, which come before the device text.
struct NamedOptions {
    int port = TelegramServerSettings::telegramPort;
    std::string bind;
    std::vector<std::string> allow;
    bool readOnly = false;
    int maxClients = TelegramServerSettings::defaultMaxClients;
    int busGap = defaultBusGapMs;
    int replyTimeout = busAnswerMs;
    int monitorPort = -1;  // off
    int httpPort = -1;     // off
    std::string httpBind;  // empty: the --bind address
    std::vector<std::string> httpHosts;
    std::string httpTokenFile;  // empty: no token
    bool httpTokenAll = false;
    bool metricsValues = false;
    std::string httpToken;  // the file's, once read
};

// Why a name given with --http-host cannot be one, empty when it can: a
// host name as DNS has it (letters, digits, hyphens, dots), not an address.
std::string HostNameProblem(const std::string& text)
{
    bool letter = false;
    for (const char c : text) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        letter = letter || alpha;
        if (!alpha && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return "not a host name: \"" + text + "\"";
    }
    if (text.empty() || text.size() > 253 || !letter || text.front() == '.' || text.front() == '-')
        return "not a host name: \"" + text + "\"";
    return std::string();
}

// Why an address given to listen on cannot be, empty when it can.
std::string ListenAddressProblem(const std::string& text)
{
    if (!IsDottedIPv4(text.c_str()))
        return "not a dotted IPv4 address: \"" + text + "\"";
    // The kernel lets a socket bind to these, but no client reaches it there.
    AddressRange range;
    ParseAddressRange(text.c_str(), range);
    if (range.network == 0xFFFFFFFFu || (range.network >> 28) == 0xE)
        return "not an address of this host to listen on: " + text;
    return std::string();
}

enum class ParseOutcome { serve, done, failed };

// The named options with their checks, bound to options. The help shows
// each value's name and default, not the parser's type and range texts.
void AddNamedOptions(CLI::App& app, NamedOptions& options)
{
    app.add_option("--port", options.port,
                   "TCP port to listen on (default " + std::to_string(TelegramServerSettings::telegramPort) +
                       "); 0 takes a free one (named in the start-up line)")
        ->check(CLI::Range(0, 65535))
        ->option_text("PORT");
    app.add_option("--bind", options.bind, "IPv4 address to listen on (default: all)")
        ->check(ListenAddressProblem)
        ->option_text("ADDR");
    app.add_option("--allow", options.allow, "serve only clients from ADDR[/BITS]; repeatable (default: all)")
        ->allow_extra_args(false)
        ->check([](const std::string& text) { return AddressRangeProblem(text.c_str()); })
        ->option_text("ADDR[/BITS]");
    app.add_option("--monitor-port", options.monitorPort,
                   "TCP port of the bus monitor (socketcand raw mode); 0 takes a free one; off by default")
        ->check(CLI::Range(0, 65535))
        ->option_text("PORT");
    app.add_option("--http-port", options.httpPort,
                   "TCP port of the HTTP server (metrics, JSON API); 0 takes a free one; off by default")
        ->check(CLI::Range(0, 65535))
        ->option_text("PORT");
    app.add_option("--http-bind", options.httpBind, "IPv4 address of the HTTP server (default: the --bind address)")
        ->check(ListenAddressProblem)
        ->option_text("ADDR");
    app.add_option("--http-host", options.httpHosts,
                   "a host name the HTTP server is reached by, besides its addresses and localhost; "
                   "repeatable (default: none)")
        ->allow_extra_args(false)
        ->check(HostNameProblem)
        ->option_text("NAME");
    app.add_option("--http-token-file", options.httpTokenFile,
                   "a file whose first line is the token that every HTTP write needs "
                   "(Authorization: Bearer TOKEN); none by default")
        ->option_text("FILE");
    // Without a file it would guard nothing: refused after the parse, which
    // keeps the help free of the parser's own "Needs:".
    app.add_flag("--http-token-all", options.httpTokenAll,
                 "with --http-token-file: every HTTP request but the page itself needs the token");
    app.add_flag("--metrics-values", options.metricsValues,
                 "/metrics tells every numeric value the bus carried (thermgate_element_value)");
    app.add_flag("--read-only", options.readOnly, "refuse every write; nothing is written on the bus");
    app.add_option("--max-clients", options.maxClients,
                   "clients served at the same time (default " +
                       std::to_string(TelegramServerSettings::defaultMaxClients) + ", at most 1024)")
        ->check(CLI::Range(1, 1024))
        ->option_text("N");
    app.add_option("--bus-gap", options.busGap,
                   "least milliseconds between two bus requests (default " + std::to_string(defaultBusGapMs) + ")")
        ->check(CLI::Range(0, 60000))
        ->option_text("MS");
    app.add_option("--reply-timeout", options.replyTimeout,
                   "milliseconds to wait for a controller's answer (default " + std::to_string(busAnswerMs) + ")")
        ->check(CLI::Range(0, 60000))
        ->option_text("MS");
}

// The named options given after the device text, which the plain command
// line reads as device words: "--port" and "--port=0" alike.
std::string MisplacedOption(const std::vector<std::string>& positional)
{
    static const char* const named[] = {"--port",           "--bind",           "--allow",     "--monitor-port",
                                        "--http-port",      "--http-bind",      "--http-host", "--http-token-file",
                                        "--http-token-all", "--metrics-values", "--read-only", "--max-clients",
                                        "--bus-gap",        "--reply-timeout",  "--help",      "--version"};
    for (size_t i = 1; i < positional.size(); ++i) {
        const std::string name = positional[i].substr(0, positional[i].find('='));
        for (const char* option : named)
            if (name == option)
                return name;
    }
    return std::string();
}

// Reads the named options; the first word that is none of them begins the
// device text, and it and every word after it go to positional, whose rules
// stay those of the plain command line.
ParseOutcome ParseNamedOptions(int argc, char* argv[], NamedOptions& options, std::vector<std::string>& positional,
                               std::string& misplaced)
{
    CLI::App app{
        "thermgate [OPTIONS] ( <can device> | simulation ) [ <scan table name> ] [ binary_protocol ] [ trace ]\n\n"
        "thermgate - Elster CAN bus gateway for Linux: serves PC clients on TCP port 5524.\n"
        "Device texts: simulation, /dev/... (serial adapter), comN, host[:port] (network adapter),\n"
        "ED0xxxxx (USB adapter), canN, vcanN, slcanN or socketcan:NAME (kernel CAN interface).\n"
        "After the device: a scan table file (simulation only),\n"
        "then binary_protocol, then trace.",
        "thermgate"};
    app.prefix_command();
    app.set_version_flag("--version", std::string("thermgate ") + THERMGATE_VERSION);
    AddNamedOptions(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        ConsolePrint(Priority::note, "%s", app.help().c_str());
        return ParseOutcome::done;
    } catch (const CLI::CallForVersion&) {
        ConsolePrint(Priority::note, "thermgate %s\n", THERMGATE_VERSION);
        return ParseOutcome::done;
    } catch (const CLI::ParseError& error) {
        PrintBanner();
        // The words are the user's, and may hold bytes a terminal obeys.
        ConsolePrint(Priority::error, "\nthermgate: %s\n", SafeText(error.what()).c_str());
        PrintUsage();
        return ParseOutcome::failed;
    }
    if (options.httpTokenAll && app.count("--http-token-file") == 0) {
        PrintBanner();
        ConsolePrint(Priority::error, "\nthermgate: --http-token-all requires --http-token-file\n");
        PrintUsage();
        return ParseOutcome::failed;
    }
#ifdef THERMGATE_HTTP
    if (app.count("--http-token-file") > 0) {
        const Status read = ReadTokenFile(options.httpTokenFile, options.httpToken);
        if (!read.IsOk()) {
            PrintBanner();
            // The path's text only: the file's bytes never go to the console.
            ConsolePrint(Priority::error, "\nthermgate: --http-token-file \"%s\": %s\n",
                         SafeText(options.httpTokenFile).c_str(), read.Text().c_str());
            PrintUsage();
            return ParseOutcome::failed;
        }
    }
#endif
    positional = app.remaining();
    misplaced = MisplacedOption(positional);
    // The first word that is not a known option: an option it does not know.
    if (!positional.empty() && positional.front().rfind("-", 0) == 0) {
        PrintBanner();
        ConsolePrint(Priority::error, "\nthermgate: unknown option %s\n", SafeText(positional.front()).c_str());
        PrintUsage();
        return ParseOutcome::failed;
    }
    return ParseOutcome::serve;
}

// The service manager's status line: the device and the clients served.
std::string StatusText(const std::string& device, int clients)
{
    return "device " + device + ", " + std::to_string(clients) + (clients == 1 ? " client" : " clients");
}

// The plain command line: device, scan table, "binary_protocol", "trace",
// options counting only at its end, "trace" last.
struct PlainLine {
    bool trace = false;
    bool binaryProtocol = false;
    bool simulation = false;
    bool valid = false;
    int count = 0;  // the words left for device and table, the program's name included
    const char* device = nullptr;
    const char* tableFile = nullptr;
};

PlainLine ReadPlainLine(std::vector<char*>& argv)
{
    PlainLine line;
    int count = static_cast<int>(argv.size());
    if (count > 1 && strcmp(argv[count - 1], "trace") == 0) {
        line.trace = true;
        --count;
    }
    if (count > 1 && strcmp(argv[count - 1], "binary_protocol") == 0) {
        line.binaryProtocol = true;
        --count;
    }
    line.count = count;
    line.valid = count == 2 || count == 3;
    line.simulation = count >= 2 && strncmp(argv[1], "simul", 5) == 0;
    if (count >= 2 && !line.simulation && count > 2)
        line.valid = false;  // a scan table goes with simulation only
    line.device = count == 2 ? argv[1] : nullptr;
    line.tableFile = count == 3 ? argv[2] : nullptr;
    return line;
}

// What answers the clients, and what it runs on. Destroyed after the
// server: the answerers first, the receiver (which joins its thread) last.
struct Backend {
    // The monitor port and the statistics it tells, when asked for: they
    // outlive the receiver that taps the bus for them.
    std::unique_ptr<BusStatistics> statistics;
    std::unique_ptr<MonitorServer> monitor;
#ifdef THERMGATE_HTTP
    // The HTTP server's stream of the bus, a tap like the monitor port.
    std::unique_ptr<FrameStream> frames;
#endif
    // The last value of every element the bus carried, filled always: it
    // costs a look-up per frame and its memory has a bound. For whoever
    // answers from it without asking the bus.
    ValueCache values;
    BusTapList taps;  // the cache, and the two above when asked for
    std::unique_ptr<BusReceiver> receiver;
    std::unique_ptr<RequestEngine> engine;
    std::unique_ptr<BusAnswerer> bus;
    std::unique_ptr<SimulatedAnswerer> simulated;
    std::unique_ptr<SimulatedBusTraffic> simulatedTraffic;
    std::unique_ptr<ReadOnlyAnswerer> readOnly;
    uint16_t identification = 0;

    TelegramAnswerer& Answerer()
    {
        if (readOnly)
            return *readOnly;
        return Unrestricted();
    }
    // The answerer below the read-only policy.
    TelegramAnswerer& Unrestricted()
    {
        if (bus)
            return *bus;
        if (simulatedTraffic)
            return *simulatedTraffic;
        return *simulated;
    }
    const char* DeviceName() const
    {
        if (!receiver)
            return "simulation";
        const CanDriver* driver = receiver->Driver();
        return driver == nullptr ? "" : driver->DeviceName();
    }
};

// The simulated controllers of the table named, or of the built-in one.
bool LoadSimulation(const PlainLine& line, Backend& backend)
{
    std::shared_ptr<ScanTable> table;
    if (line.tableFile != nullptr) {
        const Status loaded = ScanTable::Load(line.tableFile, table);
        if (!loaded.IsOk()) {
            ConsolePrint(Priority::error, "\nscan table \"%s\": %s\n", line.tableFile, loaded.Text().c_str());
            ConsolePrint(Priority::error, "\ncould scan table \"%s\" not load\n", line.tableFile);
        } else if (table->RowCount() == 0) {
            ConsolePrint(Priority::warning, "\nwarning: scan table \"%s\" holds no rows\n", line.tableFile);
        }
    } else {
        table = ScanTable::BuiltIn();
    }
    const bool loaded = table != nullptr;
    backend.simulated = std::make_unique<SimulatedAnswerer>(std::move(table));
    backend.simulatedTraffic =
        std::make_unique<SimulatedBusTraffic>(*backend.simulated, backend.taps, backend.statistics.get());
    backend.identification = backend.simulated->Identification();
    return loaded;
}

// Opens the bus, starts receiving and walks the identification probes.
// True when requests can be served.
bool OpenBus(const PlainLine& line, const NamedOptions& named, Backend& backend)
{
    backend.receiver = std::make_unique<BusReceiver>();
    const Status opened = backend.receiver->Open(line.device);
    if (!opened.IsOk()) {
        // Why, when the driver can tell; the caller names the device next.
        if (!opened.Text().empty())
            ConsolePrint(Priority::error, "%s\n", opened.Text().c_str());
        return false;
    }
    backend.receiver->AddTap(backend.taps);
    RequestEngineOptions options;
    options.statistics = backend.statistics.get();
    options.trace = line.trace;
    options.busGapMs = named.busGap;
    backend.engine = std::make_unique<RequestEngine>(*backend.receiver, options);
    backend.receiver->Start();
    backend.bus = std::make_unique<BusAnswerer>(*backend.engine, BusAnswererSettings{line.trace, named.replyTimeout});
    if (!backend.bus->Identify())
        return false;
    backend.identification = backend.bus->Identification();
    return true;
}

std::vector<AddressRange> AllowedRanges(const NamedOptions& named)
{
    std::vector<AddressRange> ranges;
    for (const std::string& text : named.allow) {
        AddressRange range;
        ParseAddressRange(text.c_str(), range);
        ranges.push_back(range);
    }
    return ranges;
}

TelegramServerSettings ServerSettings(const NamedOptions& named, const PlainLine& line)
{
    TelegramServerSettings settings;
    settings.port = static_cast<uint16_t>(named.port);
    settings.bindAddress = named.bind;
    settings.allowed = AllowedRanges(named);
    settings.maxClients = named.maxClients;
    settings.binaryProtocol = line.binaryProtocol;
    settings.trace = line.trace;
    return settings;
}

// Every client is a descriptor: a limit that cannot hold them all would
// turn clients away later with errors instead of now with a reason.
bool DescriptorsSuffice(const NamedOptions& named)
{
    const long descriptors = RaiseDescriptorLimit();
    if (descriptors <= 0 || descriptors >= named.maxClients + descriptorReserve)
        return true;
    PrintBanner();
    ConsolePrint(Priority::error,
                 "\nthermgate: --max-clients %d needs %d open descriptors, but this process may open only %ld "
                 "(ulimit -n; LimitNOFILE= in a service unit)\n",
                 named.maxClients, named.maxClients + descriptorReserve, descriptors);
    return false;
}

// The bus statistics that the monitor port and the HTTP server tell, before
// the bus is opened: they tap it from the first frame.
void PrepareStatistics(Backend& backend)
{
    backend.statistics = std::make_unique<BusStatistics>();
    backend.taps.Add(*backend.statistics);
}

// The monitor port, a tap of the bus like the statistics; it listens once
// the server does.
void PrepareMonitor(const NamedOptions& named, Backend& backend)
{
    MonitorServerSettings settings;
    settings.bindAddress = named.bind;
    settings.port = static_cast<uint16_t>(named.monitorPort);
    settings.allowed = AllowedRanges(named);
    BusStatistics& statistics = *backend.statistics;
    settings.statistics = [&statistics] { return BusStatistics::Line(statistics.Take(BusStatistics::Clock::now())); };
    settings.framesDropped = [&statistics](uint64_t count) { statistics.FramesDropped(count); };
    backend.monitor = std::make_unique<MonitorServer>(std::move(settings));
    backend.taps.Add(*backend.monitor);
}

#ifdef THERMGATE_HTTP
// The stream of the bus the HTTP server serves, a tap of the bus like the
// monitor port, with the same count of frames its clients miss.
void PrepareFrameStream(Backend& backend)
{
    FrameStreamSettings settings;
    BusStatistics& statistics = *backend.statistics;
    settings.framesDropped = [&statistics](uint64_t count) { statistics.FramesDropped(count); };
    backend.frames = std::make_unique<FrameStream>(std::move(settings));
    backend.taps.Add(*backend.frames);
}
#endif

// The start-up lines of a device that serves.
void PrintDevice(const char* deviceName, uint16_t identification)
{
    ConsolePrint(Priority::note, "\ndevice: %s\n", deviceName);
    char version[ValueTextSize];
    FormatValue(version, et_version, identification);
    ConsolePrint(Priority::note, "Kennwort: 0x%4.4x  Version: %s\n", identification, version);
}

// Where clients find a server that listens on every interface: the IPv4
// addresses of the interfaces that are up. With none but loopback, the
// line says that only this host reaches it, which is what holds until a
// network comes up.
std::string ReachableLine()
{
    const std::vector<std::string> addresses = InterfaceAddresses();
    if (addresses.empty())
        return "reachable at 127.0.0.1 only: no network interface is up";
    std::string list;
    for (const std::string& address : addresses)
        list += (list.empty() ? "" : ", ") + address;
    return "reachable at " + list;
}

#ifdef THERMGATE_HTTP
// The HTTP server on --http-bind (or --bind) under the --allow list; its
// handlers read the statistics, the servers' client counts and, through
// self, its own, on the server's thread while it runs; the values API
// outlives it.
std::unique_ptr<HttpServer> MakeHttpServer(const NamedOptions& named, Backend& backend, TelegramServer& server,
                                           const std::unique_ptr<HttpServer>& self, ValuesApi& api)
{
    HttpServerSettings settings;
    settings.bindAddress = named.httpBind.empty() ? named.bind : named.httpBind;
    settings.port = static_cast<uint16_t>(named.httpPort);
    settings.allowed = AllowedRanges(named);
    settings.hostNames = named.httpHosts;
    settings.token.token = named.httpToken;
    settings.token.everyRequest = named.httpTokenAll;
    const std::string tokenScope = TokenScope(settings.token);
    auto figures = [&backend, &server, &self, readOnly = named.readOnly, tokenScope] {
        GatewayFigures f;
        f.version = THERMGATE_VERSION;
        f.device = backend.DeviceName();
        f.identification = backend.identification;
        char version[ValueTextSize];
        FormatValue(version, et_version, backend.identification);
        f.identificationVersion = version;
        f.bus = backend.statistics->Take(BusStatistics::Clock::now());
        f.telegramClients = server.SessionCount();
        f.monitorClients = backend.monitor ? backend.monitor->ClientCount() : 0;
        f.httpClients = self ? self->ClientCount() : 0;
        f.readOnly = readOnly;
        f.token = tokenScope;
        return f;
    };
    const bool values = named.metricsValues;
    settings.routes.push_back({"/metrics", [figures, values, &backend] {
                                   HttpResponse response;
                                   response.contentType = metricsContentType;
                                   response.body = MetricsText(figures());
                                   if (values)
                                       response.body += ElementValueMetrics(backend.values.Snapshot());
                                   return response;
                               }});
    settings.routes.push_back({"/api/v1/info", [figures] {
                                   HttpResponse response;
                                   response.contentType = jsonContentType;
                                   response.body = InfoJson(figures());
                                   return response;
                               }});
    FrameStream& frames = *backend.frames;
    settings.streams.push_back({"/api/v1/frames", [&frames](MHD_Connection* connection, const std::string& address) {
                                    return frames.Open(connection, address);
                                }});
    api.AddRoutes(settings);
    AddElementSearchRoute(settings);
    AddPageRoutes(settings);
    return std::make_unique<HttpServer>(std::move(settings));
}
#endif

// Listens, tells the service manager, and serves until SIGTERM or SIGINT:
// the accept thread serves, the main thread only waits for the signal.
int Serve(const NamedOptions& named, const PlainLine& line, Backend& backend, SystemdNotifier& notifier)
{
    std::atomic<bool> stopping{false};
    const std::string deviceName = backend.DeviceName();
    TelegramServerSettings settings = ServerSettings(named, line);
    settings.sessionsChanged = [&notifier, &stopping, &deviceName](int clients) {
        if (!stopping)
            notifier.Status(StatusText(deviceName, clients));
    };
    TelegramServer server(std::move(settings), backend.Answerer());
    // Asked before the first line: once a supervisor sees it, the program
    // holds no descriptor that it lets go again.
    const std::string reachable = named.bind.empty() ? ReachableLine() : std::string();
    if (!server.Listen()) {
        ConsolePrint(Priority::error, "TCP/IP server not established\n\n");
        return failureStatus;
    }
    // The address actually bound: the one given, or 0.0.0.0 for every
    // interface, which the line after names one by one.
    ConsolePrint(Priority::note, "server established: %s:%d\n\n", server.BoundAddress().c_str(), server.GetLocalPort());
    if (backend.monitor) {
        const Status listening = backend.monitor->Listen();
        if (!listening.IsOk()) {
            ConsolePrint(Priority::error, "monitor not established: %s\n\n", listening.Text().c_str());
            server.Stop();
            return failureStatus;
        }
        ConsolePrint(Priority::note, "monitor established: %s:%d\n\n", backend.monitor->Address().c_str(),
                     backend.monitor->Port());
    }
#ifdef THERMGATE_HTTP
    // Its handlers tell of the server and the monitor port: it goes first.
    // The values API asks the bus through the clients' own answerer.
    ValuesApi api(backend.values, backend.Answerer(), named.readOnly);
    std::unique_ptr<HttpServer> http;
    if (named.httpPort >= 0) {
        http = MakeHttpServer(named, backend, server, http, api);
        const Status listening = http->Listen();
        if (!listening.IsOk()) {
            ConsolePrint(Priority::error, "http not established: %s\n\n", listening.Text().c_str());
            server.Stop();
            if (backend.monitor)
                backend.monitor->Stop();
            return failureStatus;
        }
        ConsolePrint(Priority::note, "http established: %s:%d\n\n", http->Address().c_str(), http->Port());
    }
#endif
    if (!reachable.empty())
        ConsolePrint(Priority::note, "%s\n\n", reachable.c_str());
    notifier.Ready();
    notifier.Status(StatusText(deviceName, server.SessionCount()));

    // Pings the service manager while the accept loop and the bus's receive
    // thread run, when the manager asks for it; stopped before the server goes.
    std::unique_ptr<ServiceWatchdog> watchdog;
    const int watchdogMs = SystemdNotifier::WatchdogIntervalMs();
    if (notifier.IsEnabled() && watchdogMs > 0) {
        watchdog = std::make_unique<ServiceWatchdog>(notifier, watchdogMs, [&server] { return server.IsAlive(); });
        watchdog->Start();
    }
    WaitForStopSignal(-1);
    stopping = true;
    notifier.Stopping();
    server.Stop();
    if (backend.monitor)
        backend.monitor->Stop();
#ifdef THERMGATE_HTTP
    if (http) {
        // The server's stop must find no stream suspended.
        backend.frames->EndStreams();
        http->Stop();
    }
#endif
    return 0;
}

int RunServer(int wordCount, char* words[])
{
    NamedOptions named;
    std::vector<std::string> positional;
    std::string misplaced;
    switch (ParseNamedOptions(wordCount, words, named, positional, misplaced)) {
        case ParseOutcome::done:
            return 0;
        case ParseOutcome::failed:
            return failureStatus;
        case ParseOutcome::serve:
            break;
    }
    if (!DescriptorsSuffice(named))
        return failureStatus;
#ifndef THERMGATE_HTTP
    if (named.httpPort >= 0) {
        PrintBanner();
        ConsolePrint(Priority::error,
                     "\nthermgate: this build has no HTTP server (--http-port): it was built "
                     "without libmicrohttpd\n");
        return failureStatus;
    }
#endif
    // The program name and the positional words, as the plain command line had them.
    std::vector<char*> argv{words[0]};
    for (std::string& word : positional)
        argv.push_back(word.data());

    // Before the server: its sessions report to it until they end.
    SystemdNotifier notifier;
    PrintBanner();
    PlainLine line = ReadPlainLine(argv);
    Backend backend;
    if (named.monitorPort >= 0 || named.httpPort >= 0)
        PrepareStatistics(backend);
    if (named.monitorPort >= 0)
        PrepareMonitor(named, backend);
#ifdef THERMGATE_HTTP
    if (named.httpPort >= 0)
        PrepareFrameStream(backend);
#endif
    backend.taps.Add(backend.values);
    if (line.simulation && !LoadSimulation(line, backend))
        line.valid = false;
    if (!line.valid) {
        PrintUsage();
        if (!misplaced.empty())
            ConsolePrint(Priority::error, "thermgate: named options come before the device text (%s)\n",
                         misplaced.c_str());
        if (line.count >= 2)
            return failureStatus;
    }
    if (!line.simulation && !OpenBus(line, named, backend)) {
        ConsolePrint(Priority::error, "can (%s) not opened\n\n", backend.DeviceName());
        return failureStatus;
    }
    if (named.readOnly)
        backend.readOnly = std::make_unique<ReadOnlyAnswerer>(backend.Unrestricted());
    PrintDevice(backend.DeviceName(), backend.identification);
    const int status = Serve(named, line, backend, notifier);
    if (status == 0)
        ConsolePrint(Priority::note, "\nbye-bye\n");
    return status;
}

}  // namespace

int main(int argc, char* argv[])
{
    PrepareConsole();
    InstallStopSignals();
    // The server lives inside RunServer, so it is gone before main returns
    // on every path.
    return RunServer(argc, argv);
}
