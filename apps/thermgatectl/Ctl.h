#pragma once
// What the commands of thermgatectl share: the settings from the command
// line, the exit statuses, and reading ids, elements and values as typed.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "can/ComfortTelegram.h"
#include "can/IdTexts.h"
#include "telegramclient/GatewayClient.h"
#include "values/FrameDescription.h"  // ValueText, ElementName

constexpr int exitDone = 0;
constexpr int exitUnanswered = 1;  // some request refused or unanswered
constexpr int exitUsage = 2;
constexpr int exitUnreachable = 3;

struct CtlOptions {
    ClientSettings client;
    bool json = false;
};

using Json = nlohmann::ordered_json;

// A usage error: the message on stderr; the caller exits with exitUsage.
void ReportUsage(const std::string& message);
// Any other error message on stderr. Both show the message as SafeText: it
// may quote a server's reply, whose escape sequences must not reach the
// terminal.
void ReportError(const std::string& message);

// "HOST", "HOST:PORT" or "[v6 address]:PORT" into the client settings.
bool ParseServer(const std::string& text, ClientSettings& settings);
// A controller's CAN id that a telegram can carry; reports why not otherwise.
bool ParseController(const std::string& text, uint16_t& id);
// An element of the table by name or index: its table row, or -1 (reported).
int ParseElement(const std::string& text);

// "0d 00 03 ..." with spaces, as the README shows telegrams.
std::string SpacedHex(const ComfortTelegram& telegram);

// One result line of a read or a write, in text or as a JSON object.
void PrintResult(const CtlOptions& options, uint16_t controller, int row, bool ok, uint16_t raw, bool showRaw,
                 const std::string& failure);
// When the server ended the connection before it replied, says on stderr
// what that can mean; once per run, however many requests met it.
void ExplainEndedConnection(const CtlOptions& options, const GatewayClient& client);
// The exit status a failed request leads to.
int ExitFor(RequestResult result);

int RunInfo(const CtlOptions& options);
int RunRead(const CtlOptions& options, const std::string& controller, const std::vector<std::string>& elements,
            bool showRaw);
int RunWrite(const CtlOptions& options, const std::string& controller, const std::string& element,
             const std::string& value, bool dryRun);
int RunFind(const CtlOptions& options, const std::string& pattern);
int RunList(const CtlOptions& options);
int RunDecode(const CtlOptions& options, const std::vector<std::string>& hex);
int RunEncode(const CtlOptions& options, const std::string& kind, const std::string& controller,
              const std::string& element, const std::vector<std::string>& value);

struct ScanRequest {
    std::vector<std::string> controllers;
    std::string outputPath;  // empty: the table goes to stdout
    bool resume = false;
    std::string elements;  // empty: every index of the element table
};
int RunScan(const CtlOptions& options, const ScanRequest& request);

// monitor: the frames of a monitor port (the socketcand raw mode) or of a
// candump log, decoded; or what the controllers sent, as an inventory.
struct MonitorRequest {
    std::vector<std::string> controllers;
    std::vector<std::string> elements;
    bool raw = false;
    std::string candump;  // FILE or "-"; empty: the live port
    bool inventory = false;
    std::string inventorySeconds;  // empty when --inventory came without a value
    std::string scanTable;
    bool serverGiven = false;  // -s named the port (else localhost)
};
namespace CLI {
class App;
}
// Adds the monitor subcommand, which fills request.
CLI::App* AddMonitorCommand(CLI::App& app, MonitorRequest& request);
int RunMonitor(const CtlOptions& options, const MonitorRequest& request, const std::string& server);
