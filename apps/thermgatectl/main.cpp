// thermgatectl: reads and writes elements by name through the telegram
// server, captures an installation into a scan table, decodes and encodes
// telegrams, and shows the frames of a monitor port or of a candump log.
#include "apps/thermgatectl/Ctl.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

// What the command line holds, filled in by the parse.
struct Arguments {
    CtlOptions options;
    std::string server = "localhost:5524";
    bool binary = false;
    int timeoutMs = 5000;
    std::string controller;
    std::vector<std::string> elements;
    bool showRaw = false;
    std::string element;
    std::string value;
    bool dryRun = false;
    std::string pattern;
    std::vector<std::string> hex;
    std::string kind;
    std::vector<std::string> encodeValue;
    ScanRequest scan;
    MonitorRequest monitor;
};

struct Subcommands {
    CLI::App* info;
    CLI::App* read;
    CLI::App* write;
    CLI::App* find;
    CLI::App* list;
    CLI::App* decode;
    CLI::App* encode;
    CLI::App* scan;
    CLI::App* monitor;
};

// The options every command shares. They stand before or after the
// subcommand: each subcommand passes what it does not know on to the app.
void AddOptions(CLI::App& app, Arguments& a)
{
    app.fallthrough();
    app.add_option("-s,--server", a.server, "HOST[:PORT] of the telegram server (monitor: of the monitor port, 29536)")
        ->type_name("HOST[:PORT]")
        ->capture_default_str();
    app.add_flag("--binary", a.binary, "raw 12-byte telegrams (the server's binary_protocol)");
    app.add_flag("--json", a.options.json, "one JSON object per line per result");
    // The range goes into the description: the parser's own text of it
    // ("INT:INT in [1 - 3600000]") would stand where the default belongs.
    app.add_option("--timeout", a.timeoutMs,
                   "MS to wait for a reply, and for a refused server to listen (1 to 3600000)")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000).description(""));
}

// What each subcommand's help says of the shared options, which it does
// not list itself.
void DescribeSharedOptions(CLI::App& app)
{
    for (CLI::App* command : app.get_subcommands({})) {
        const std::string own = command->get_footer();
        command->footer((own.empty() ? "" : own + "\n\n") +
                        "-s HOST[:PORT], --binary, --json and --timeout MS stand before or after the subcommand\n"
                        "(thermgatectl --help shows them with their defaults).");
    }
}

// The commands that talk to the server.
void AddServerCommands(CLI::App& app, Arguments& a, Subcommands& s)
{
    s.info = app.add_subcommand("info", "identification value, software number and version");

    s.read = app.add_subcommand("read", "one line per element: controller, name, value text");
    s.read->add_option("CONTROLLER", a.controller, "CAN id, such as 0x180")->type_name("")->required();
    s.read->add_option("ELEMENT", a.elements, "name or index, such as AUSSENTEMP or 0x000c")->type_name("")->required();
    s.read->add_flag("--raw", a.showRaw, "add the 16-bit value in hexadecimal");

    s.write = app.add_subcommand("write", "write a value, confirmed by the read-back");
    s.write->add_option("CONTROLLER", a.controller, "CAN id")->type_name("")->required();
    s.write->add_option("ELEMENT", a.element, "name or index")->type_name("")->required();
    s.write->add_option("VALUE", a.value, "value text as a read shows it, such as 21.5, on, 06:30")
        ->type_name("")
        ->required();
    s.write->add_flag("--dry-run", a.dryRun, "print the telegram and send nothing");
}

// find, list, decode and encode, which work offline, and scan.
void AddOfflineCommands(CLI::App& app, Arguments& a, Subcommands& s)
{
    s.find = app.add_subcommand("find", "elements whose name or English name holds PATTERN (any case), offline");
    s.find->add_option("PATTERN", a.pattern, "part of a name, such as aussentemp or outside")
        ->type_name("")
        ->required();
    s.list = app.add_subcommand("list", "the element table: index, name, type, offline");

    s.decode = app.add_subcommand("decode", "every field of a telegram, offline");
    s.decode->add_option("HEX", a.hex, "12 bytes in hexadecimal, spaces allowed")->type_name("")->required();

    s.encode = app.add_subcommand("encode", "build a telegram with its checksum, offline");
    s.encode->add_option("KIND", a.kind, "read or write")->type_name("")->required();
    s.encode->add_option("CONTROLLER", a.controller, "CAN id")->type_name("")->required();
    s.encode->add_option("ELEMENT", a.element, "name or index")->type_name("")->required();
    s.encode->add_option("VALUE", a.encodeValue, "value text of a write")->type_name("");

    s.scan = app.add_subcommand("scan", "capture controllers into a scan table file");
    s.scan->add_option("CONTROLLER", a.scan.controllers, "CAN ids")->type_name("")->required();
    s.scan->add_option("-o,--output", a.scan.outputPath, "FILE to write (default: standard output)")->type_name("FILE");
    s.scan->add_flag("--resume", a.scan.resume, "continue a partial FILE after its last row");
    s.scan
        ->add_option("--elements", a.scan.elements,
                     "FIRST-LAST index range, or a FILE of names or indices (default: every index)")
        ->type_name("RANGE|FILE");
}

int RunCommand(const Subcommands& s, const Arguments& a)
{
    const CtlOptions& options = a.options;
    if (s.info->parsed())
        return RunInfo(options);
    if (s.read->parsed())
        return RunRead(options, a.controller, a.elements, a.showRaw);
    if (s.write->parsed())
        return RunWrite(options, a.controller, a.element, a.value, a.dryRun);
    if (s.find->parsed())
        return RunFind(options, a.pattern);
    if (s.list->parsed())
        return RunList(options);
    if (s.decode->parsed())
        return RunDecode(options, a.hex);
    if (s.encode->parsed())
        return RunEncode(options, a.kind, a.controller, a.element, a.encodeValue);
    if (s.scan->parsed())
        return RunScan(options, a.scan);
    if (s.monitor->parsed())
        return RunMonitor(options, a.monitor, a.server);
    return exitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"thermgatectl: read and write the elements of heating controllers through thermgate"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("thermgatectl ") + THERMGATE_VERSION);
    Arguments arguments;
    Subcommands subcommands{};
    AddOptions(app, arguments);
    AddServerCommands(app, arguments, subcommands);
    AddOfflineCommands(app, arguments, subcommands);
    subcommands.monitor = AddMonitorCommand(app, arguments.monitor);
    DescribeSharedOptions(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return exitUsage;
    }

    arguments.monitor.serverGiven = app.get_option("--server")->count() > 0;
    CtlOptions& options = arguments.options;
    if (!ParseServer(arguments.server, options.client)) {
        ReportUsage("-s takes HOST[:PORT], such as localhost:5524");
        return exitUsage;
    }
    options.client.framing = arguments.binary ? Framing::binary : Framing::text;
    options.client.replyTimeoutMs = arguments.timeoutMs;
    options.client.connectTimeoutMs = arguments.timeoutMs;

    const int status = RunCommand(subcommands, arguments);
    std::cout.flush();
    return status;
}
