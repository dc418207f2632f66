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
#include "dictionary/ElsterEntry.h"
#include "dictionary/ValueFormat.h"
#include "platform/Console.h"
#include "platform/DescriptorLimit.h"
#include "platform/NetHelpers.h"
#include "platform/StopSignals.h"
#include "platform/SystemdNotify.h"
#include "scan/ScanTable.h"
#include "telegramserver/TelegramServer.h"

namespace {

constexpr int failureStatus = -1;
// Descriptors besides the clients': standard streams, the listening socket,
// the adapter, wake events, the notify socket, a library's own.
constexpr int descriptorReserve = 64;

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
    int port = TelegramServer::telegramPort;
    std::string bind;
    std::vector<std::string> allow;
    bool readOnly = false;
    int maxClients = TelegramServer::defaultMaxClients;
    int busGap = TelegramServer::defaultBusGapMs;
    int replyTimeout = TelegramServer::busAnswerMs;
};

enum class ParseOutcome { serve, done, failed };

// Reads the named options; the first word that is none of them begins the
// device text, and it and every word after it go to positional, whose rules
// stay those of the plain command line.
ParseOutcome ParseNamedOptions(int argc, char* argv[], NamedOptions& options, std::vector<std::string>& positional)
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
    app.add_option("--port", options.port, "TCP port to listen on; 0 takes a free one (named in the start-up line)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", options.bind, "IPv4 address to listen on (default: all)")
        ->check([](const std::string& text) {
            if (!IsDottedIPv4(text.c_str()))
                return "not a dotted IPv4 address: \"" + text + "\"";
            // The kernel lets a socket bind to these, but no client reaches it there.
            AddressRange range;
            ParseAddressRange(text.c_str(), range);
            if (range.network == 0xFFFFFFFFu || (range.network >> 28) == 0xE)
                return "not an address of this host to listen on: " + text;
            return std::string();
        });
    app.add_option("--allow", options.allow, "serve only clients from ADDR[/BITS]; repeatable")
        ->allow_extra_args(false)
        ->check([](const std::string& text) {
            AddressRange range;
            return ParseAddressRange(text.c_str(), range) ? std::string() : "not an address range: " + text;
        });
    app.add_flag("--read-only", options.readOnly, "refuse every write; nothing is written on the bus");
    app.add_option("--max-clients", options.maxClients, "clients served at the same time")->check(CLI::Range(1, 1024));
    app.add_option("--bus-gap", options.busGap, "least milliseconds between two bus requests")
        ->check(CLI::Range(0, 60000));
    app.add_option("--reply-timeout", options.replyTimeout, "milliseconds to wait for a controller's answer")
        ->check(CLI::Range(0, 60000));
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
        ConsolePrint(Priority::error, "\nthermgate: %s\n", error.what());
        PrintUsage();
        return ParseOutcome::failed;
    }
    positional = app.remaining();
    // The first word that is not a known option: an option it does not know.
    if (!positional.empty() && positional.front().rfind("-", 0) == 0) {
        PrintBanner();
        ConsolePrint(Priority::error, "\nthermgate: unknown option %s\n", positional.front().c_str());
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

// The accept thread serves; the main thread only waits for SIGTERM or
// SIGINT, blocked until one comes.
void Serve(TelegramServer& server, SystemdNotifier& notifier, std::atomic<bool>& stopping)
{
    WaitForStopSignal(-1);
    stopping = true;
    notifier.Stopping();
    server.Stop();
}

int RunServer(int wordCount, char* words[])
{
    NamedOptions named;
    std::vector<std::string> positional;
    switch (ParseNamedOptions(wordCount, words, named, positional)) {
        case ParseOutcome::done:
            return 0;
        case ParseOutcome::failed:
            return failureStatus;
        case ParseOutcome::serve:
            break;
    }
    // Every client is a descriptor: a limit that cannot hold them all would
    // turn clients away later with errors instead of now with a reason.
    const long descriptors = RaiseDescriptorLimit();
    if (descriptors > 0 && descriptors < named.maxClients + descriptorReserve) {
        PrintBanner();
        ConsolePrint(Priority::error,
                     "\nthermgate: --max-clients %d needs %d open descriptors, but this process may open only %ld "
                     "(ulimit -n; LimitNOFILE= in a service unit)\n",
                     named.maxClients, named.maxClients + descriptorReserve, descriptors);
        return failureStatus;
    }
    // The program name and the positional words, as the plain command line had them.
    std::vector<char*> argv{words[0]};
    for (std::string& word : positional)
        argv.push_back(word.data());
    const int argc = static_cast<int>(argv.size());

    // Before the server: its sessions report to it until they end.
    SystemdNotifier notifier;
    std::atomic<bool> stopping{false};
    std::string deviceName;  // written before Listen, read by the sessions' reports
    TelegramServer server;
    server.Tcp().SetLocalPort(static_cast<uint16_t>(named.port));
    if (!named.bind.empty())
        server.Tcp().SetLocalAddress(named.bind.c_str());
    std::vector<AddressRange> allowed;
    for (const std::string& text : named.allow) {
        AddressRange range;
        ParseAddressRange(text.c_str(), range);
        allowed.push_back(range);
    }
    server.Tcp().SetAllowed(std::move(allowed));
    server.Tcp().SetMaxSessions(named.maxClients);
    server.readOnly = named.readOnly;
    server.busGapMs = named.busGap;
    server.replyTimeoutMs = named.replyTimeout;
    PrintBanner();

    // Options count only at the end of the line, "trace" last.
    bool traceOn = false;
    int count = argc;
    if (count > 1 && strcmp(argv[count - 1], "trace") == 0) {
        traceOn = true;
        --count;
    }
    if (count > 1 && strcmp(argv[count - 1], "binary_protocol") == 0) {
        server.binaryProtocol = true;
        --count;
    }

    bool valid = count == 2 || count == 3;
    if (count >= 2) {
        if (strncmp(argv[1], "simul", 5) == 0) {
            server.simulation = true;
            std::shared_ptr<ScanTable> table;
            if (count == 3) {
                std::string why;
                table = ScanTable::Load(argv[2], why);
                if (!table) {
                    ConsolePrint(Priority::error, "\nscan table \"%s\": %s\n", argv[2], why.c_str());
                    ConsolePrint(Priority::error, "\ncould scan table \"%s\" not load\n", argv[2]);
                    valid = false;
                } else if (table->RowCount() == 0) {
                    ConsolePrint(Priority::warning, "\nwarning: scan table \"%s\" holds no rows\n", argv[2]);
                }
            } else {
                table = ScanTable::BuiltIn();
            }
            if (table)
                server.identification = ServedIdentification(*table);
            server.SetScanTable(std::move(table));
        } else if (count > 2) {
            valid = false;  // a scan table goes with simulation only
        }
    }
    if (!valid) {
        PrintUsage();
        if (count >= 2)
            return failureStatus;
    }

    if (!server.OpenCan(count == 2 ? argv[1] : nullptr, traceOn)) {
        ConsolePrint(Priority::error, "can (%s) not opened\n\n", server.DeviceName());
        return failureStatus;
    }

    // The address the server listens on when it was given, else the host's.
    char localAddress[128];
    if (named.bind.empty())
        GetLocalAddress(localAddress, sizeof localAddress);
    else
        snprintf(localAddress, sizeof localAddress, "%s", named.bind.c_str());
    ConsolePrint(Priority::note, "\ndevice: %s\n", server.DeviceName());
    char version[ValueTextSize];
    FormatValue(version, et_version, server.identification);
    ConsolePrint(Priority::note, "Kennwort: 0x%4.4x  Version: %s\n", server.identification, version);

    deviceName = server.DeviceName();
    server.Tcp().SetSessionsChanged([&notifier, &stopping, &deviceName](int clients) {
        if (!stopping)
            notifier.Status(StatusText(deviceName, clients));
    });
    if (!server.Listen()) {
        ConsolePrint(Priority::error, "TCP/IP server not established\n\n");
        return failureStatus;
    }
    ConsolePrint(Priority::note, "server established: %s:%d\n\n", localAddress, server.GetLocalPort());
    notifier.Ready();
    notifier.Status(StatusText(deviceName, server.Tcp().SessionCount()));

    // Pings the service manager while the accept loop and the bus's receive
    // thread run, when the manager asks for it; stopped before the server goes.
    std::unique_ptr<ServiceWatchdog> watchdog;
    const int watchdogMs = SystemdNotifier::WatchdogIntervalMs();
    if (notifier.IsEnabled() && watchdogMs > 0) {
        watchdog = std::make_unique<ServiceWatchdog>(notifier, watchdogMs, [&server] { return server.IsAlive(); });
        watchdog->Start();
    }

    Serve(server, notifier, stopping);

    ConsolePrint(Priority::note, "\nbye-bye\n");
    return 0;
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
