// thermgate: the telegram server. Opens one CAN interface (or the simulated
// device of the scan table), then serves PC clients on TCP port 5524 until it
// is asked to end by SIGTERM or SIGINT.
#include <cstdio>
#include <cstring>

#include "can/ComfortTelegram.h"
#include "dictionary/ElsterEntry.h"
#include "dictionary/ValueFormat.h"
#include "platform/Console.h"
#include "platform/NetHelpers.h"
#include "platform/StopSignals.h"
#include "scan/ScanTable.h"
#include "telegramserver/KTcpElsterServer.h"

namespace {

constexpr int failureStatus = -1;

void PrintBanner()
{
    printf("Elster-Kromschr\xc3\xb6" "der TCP/IP server\n");
    printf("thermgate - Elster CAN bus gateway for Linux\n");
}

void PrintUsage()
{
    printf("\nusage:\n  thermgate ( <can device> | \"simulation\" ) [ <scan table name> ] [ \"binary_protocol\" ] "
           "[ \"trace\" ]\n\nexample: thermgate COM1 \n\n");
}

// The accept thread serves; the main thread only waits for SIGTERM or
// SIGINT, blocked until one comes.
void Serve(KTcpElsterServer& server)
{
    WaitForStopSignal(-1);
    server.Stop();
}

int RunServer(int argc, char* argv[])
{
    KTcpElsterServer server;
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
                table = ScanTable::Load(argv[2]);
                if (!table) {
                    printf("\ncould scan table \"%s\" not load\n", argv[2]);
                    valid = false;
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
        printf("can (%s) not opened\n\n", server.DeviceName());
        return failureStatus;
    }

    char localAddress[128];
    GetLocalAddress(localAddress, sizeof localAddress);
    printf("\ndevice: %s\n", server.DeviceName());
    char version[ValueTextSize];
    FormatValue(version, et_version, server.identification);
    printf("Kennwort: 0x%4.4x  Version: %s\n", server.identification, version);

    if (!server.Listen()) {
        printf("TCP/IP server not established\n\n");
        return failureStatus;
    }
    printf("server established: %s:%d\n\n", localAddress, server.GetLocalPort());

    Serve(server);

    printf("\nbye-bye\n");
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
