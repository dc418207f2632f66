// irmimic: plays a heating controller's optical service interface for PC
// software. Opens a serial port with the optical interface driver, answers
// every telegram of the PC side from the scan table (the identification query
// with the identification value) and runs until SIGTERM or SIGINT. A port
// that goes away is reopened by the driver when it comes back.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <cstring>

#include "can/ComfortTelegram.h"
#include "can/CanFrame.h"
#include "canserver/BusReceiver.h"
#include "dictionary/ValueFormat.h"
#include "drivers/DeviceKind.h"
#include "platform/Console.h"
#include "platform/Status.h"
#include "platform/WakeEvent.h"
#include "platform/StopSignals.h"
#include "scan/ScanTable.h"
#include "scan/SimulatedAnswerer.h"

namespace {

constexpr int failureStatus = -1;

void PrintBanner()
{
    ConsolePrint(Priority::note, "optical interface simulator\n");
    ConsolePrint(Priority::note, "irmimic - part of the thermgate gateway for Linux\n");
    ConsolePrint(Priority::note, "\n");
}

void PrintUsage()
{
    ConsolePrint(Priority::note,
                 "\nusage:\n  irmimic <com dev> [ <scan table name> ] [ \"trace\" ]\n\n"
                 "example: irmimic com3 ..\\scan_data.inc \n\n");
}

void TraceAnswer(const ComfortTelegram& reply)
{
    CanFrame frame;
    frame.Clear();
    char element[ElementTextSize];
    // Replies of the simulated devices name an element; the positive,
    // negative and identification replies make no frame.
    if (TelegramToFrame(reply, frame) && FormatElement(frame, element)) {
        ConsolePrint(Priority::trace, "Elster %3.3x.%4.4x.%4.4x: %s\n", frame.canId, frame.ElementIndex(),
                     static_cast<uint16_t>(frame.Value()), element);
    }
}

void Answer(BusReceiver& receiver, SimulatedAnswerer& answerer, const CanFrame& frame, bool traceOn)
{
    char text[32];
    ComfortTelegram request{};
    ComfortTelegram reply{};
    FrameToTelegram(frame, request);
    if (traceOn) {
        TelegramToHex(request, text);
        ConsolePrint(Priority::trace, "recv %s\n", text);
    }
    reply = answerer.Answer(request);
    if (traceOn) {
        TraceAnswer(reply);
        TelegramToHex(reply, text);
        ConsolePrint(Priority::trace, "send %s\n", text);
    }
    receiver.SendTelegram(reply);
}

// Answers every telegram as it comes; blocks until a telegram or a stop
// signal arrives.
void Serve(BusReceiver& receiver, SimulatedAnswerer& answerer, bool traceOn)
{
    CanFrame frame;
    frame.Clear();
    WakeEvent& frames = receiver.FrameSignal();
    while (!receiver.IsStopRequested()) {
        // Taken before the ring is emptied: a telegram stored meanwhile
        // leaves the signal set for the wait below.
        frames.Clear();
        while (receiver.GetFrame(frame))
            Answer(receiver, answerer, frame, traceOn);
        // Without a signal descriptor the signals are looked for every 100 ms.
        int signals = StopSignalDescriptor();
        WaitForDescriptor(signals, waitReadable, &frames, signals == -1 ? 100 : -1);
        if (StopSignalReceived())
            receiver.RequestStop();
    }
}

// The plain arguments are read by hand after the named options (the parser
// hands them over untouched), so the usage line names them itself.
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string name) const override
    {
        return "Usage: " + name + " [OPTIONS] <serial device> [ <scan table name> ] [ trace ]\n";
    }
};

// --help and --version, which come before the device; the first other
// word begins the plain command line. True when the program is done.
bool AnswerNamedOptions(int argc, char* argv[], int& status)
{
    CLI::App app{
        "irmimic plays a heating controller's optical service interface on a serial port\n"
        "and answers PC software from the scan table.",
        "irmimic"};
    app.formatter(std::make_shared<UsageFormatter>());
    app.footer(
        "Arguments, after the options:\n"
        "  <serial device>             the optical interface's serial port, 2400 baud, 8E2:\n"
        "                              /dev/ttyUSB0 or any /dev/... path, or comN for /dev/ttyS(N-1)\n"
        "  <scan table name>           scan table file to answer from (default: the built-in table)\n"
        "  trace                       print every telegram received and sent (default: off)");
    app.prefix_command();
    app.set_version_flag("--version", std::string("irmimic ") + THERMGATE_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        ConsolePrint(Priority::note, "%s", app.help().c_str());
        status = 0;
        return true;
    } catch (const CLI::CallForVersion&) {
        ConsolePrint(Priority::note, "irmimic %s\n", THERMGATE_VERSION);
        status = 0;
        return true;
    } catch (const CLI::ParseError& error) {
        PrintBanner();
        ConsolePrint(Priority::error, "irmimic: %s\n", error.what());
        PrintUsage();
        status = failureStatus;
        return true;
    }
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && rest.front().rfind("-", 0) == 0) {
        PrintBanner();
        ConsolePrint(Priority::error, "irmimic: unknown option %s\n", rest.front().c_str());
        PrintUsage();
        status = failureStatus;
        return true;
    }
    return false;
}

int RunSimulator(int argc, char* argv[])
{
    int status = 0;
    if (AnswerNamedOptions(argc, argv, status))
        return status;
    PrintBanner();

    // "trace" counts only as the last argument.
    bool traceOn = false;
    int count = argc;
    if (count > 0 && strcmp(argv[count - 1], "trace") == 0) {
        traceOn = true;
        --count;
    }

    BusReceiver receiver;

    bool valid = count == 2 || count == 3;
    std::shared_ptr<ScanTable> table;
    if (count == 3) {
        if (!ScanTable::Load(argv[2], table).IsOk()) {
            ConsolePrint(Priority::error, "\nscan table \"%s\" not loaded\n", argv[2]);
            valid = false;
        }
    } else {
        table = ScanTable::BuiltIn();
    }
    if (!valid || !table) {
        PrintUsage();
        return failureStatus;
    }

    receiver.SetDriverKind(dk_optical);
    const Status opened = receiver.Open(argv[1]);
    if (!opened.IsOk()) {
        if (!opened.Text().empty())
            ConsolePrint(Priority::error, "%s\n", opened.Text().c_str());
        ConsolePrint(Priority::error, "initialization failed\ndevice \"%s\" not opened\n", argv[1]);
        return failureStatus;
    }

    receiver.Start();
    if (receiver.IsStopRequested()) {
        ConsolePrint(Priority::error, "terminated\n");
    }

    SimulatedAnswerer answerer(table);
    Serve(receiver, answerer, traceOn);

    receiver.RequestStop();
    ConsolePrint(Priority::note, "bye-bye\n\n");
    // The receiver's destruction waits for the receive thread and closes the port.
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    PrepareConsole();
    // Before the receive thread exists, so that it never takes the signals.
    InstallStopSignals();
    return RunSimulator(argc, argv);
}
