// thermgatectl: reads and writes elements by name through the telegram
// server, captures an installation into a scan table, and decodes and
// encodes telegrams.
#include "apps/thermgatectl/Ctl.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv)
{
    CLI::App app{"thermgatectl: read and write the elements of heating controllers through thermgate"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("thermgatectl ") + THERMGATE_VERSION);

    CtlOptions options;
    std::string server = "localhost:5524";
    bool binary = false;
    int timeoutMs = 5000;
    app.add_option("-s,--server", server, "HOST[:PORT] of the telegram server")->capture_default_str();
    app.add_flag("--binary", binary, "raw 12-byte telegrams (the server's binary_protocol)");
    app.add_flag("--json", options.json, "one JSON object per line per result");
    app.add_option("--timeout", timeoutMs, "MS to wait for a reply, and for a refused server to listen")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000));

    auto* info = app.add_subcommand("info", "identification value, software number and version");

    std::string controller;
    std::vector<std::string> elements;
    bool showRaw = false;
    auto* read = app.add_subcommand("read", "one line per element: controller, name, value text");
    read->add_option("CONTROLLER", controller, "CAN id, such as 0x180")->required();
    read->add_option("ELEMENT", elements, "name or index, such as AUSSENTEMP or 0x000c")->required();
    read->add_flag("--raw", showRaw, "add the 16-bit value in hexadecimal");

    std::string element;
    std::string value;
    bool dryRun = false;
    auto* write = app.add_subcommand("write", "write a value, confirmed by the read-back");
    write->add_option("CONTROLLER", controller, "CAN id")->required();
    write->add_option("ELEMENT", element, "name or index")->required();
    write->add_option("VALUE", value, "value text as a read shows it, such as 21.5, on, 06:30")->required();
    write->add_flag("--dry-run", dryRun, "print the telegram and send nothing");

    std::string pattern;
    auto* find = app.add_subcommand("find", "elements whose name holds PATTERN (any case), offline");
    find->add_option("PATTERN", pattern)->required();
    auto* list = app.add_subcommand("list", "the element table: index, name, type, offline");

    std::vector<std::string> hex;
    auto* decode = app.add_subcommand("decode", "every field of a telegram, offline");
    decode->add_option("HEX", hex, "12 bytes in hexadecimal, spaces allowed")->required();

    std::string kind;
    std::vector<std::string> encodeValue;
    auto* encode = app.add_subcommand("encode", "build a telegram with its checksum, offline");
    encode->add_option("KIND", kind, "read or write")->required();
    encode->add_option("CONTROLLER", controller, "CAN id")->required();
    encode->add_option("ELEMENT", element, "name or index")->required();
    encode->add_option("VALUE", encodeValue, "value text of a write");

    ScanRequest scanRequest;
    auto* scan = app.add_subcommand("scan", "capture controllers into a scan table file");
    scan->add_option("CONTROLLER", scanRequest.controllers, "CAN ids")->required();
    scan->add_option("-o,--output", scanRequest.outputPath, "FILE to write (default: standard output)");
    scan->add_flag("--resume", scanRequest.resume, "continue a partial FILE after its last row");
    scan->add_option("--elements", scanRequest.elements, "FIRST-LAST index range, or a FILE of names or indices");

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

    if (!ParseServer(server, options.client)) {
        ReportUsage("-s takes HOST[:PORT], such as localhost:5524");
        return exitUsage;
    }
    options.client.framing = binary ? Framing::binary : Framing::text;
    options.client.replyTimeoutMs = timeoutMs;
    options.client.connectTimeoutMs = timeoutMs;

    int status = exitUsage;
    if (info->parsed())
        status = RunInfo(options);
    else if (read->parsed())
        status = RunRead(options, controller, elements, showRaw);
    else if (write->parsed())
        status = RunWrite(options, controller, element, value, dryRun);
    else if (find->parsed())
        status = RunFind(options, pattern);
    else if (list->parsed())
        status = RunList(options);
    else if (decode->parsed())
        status = RunDecode(options, hex);
    else if (encode->parsed())
        status = RunEncode(options, kind, controller, element, encodeValue);
    else if (scan->parsed())
        status = RunScan(options, scanRequest);
    std::cout.flush();
    return status;
}
