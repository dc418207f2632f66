#pragma once
// The telegram server of thermgate: a KTcpServer on port 5524 whose session
// bridges one PC client to the heating controllers. Every request telegram
// gets exactly one reply, in the framing the server was started with: the
// identification query is answered here, every other request goes onto the
// Elster CAN bus through the request engine or, in simulation, to the
// simulated device of the scan table.
//
// The options (simulation, binaryProtocol) and OpenCan are set by the main
// thread before Listen; the accept thread only reads them afterwards.
#include <memory>

#include "can/ComfortTelegram.h"
#include "canserver/KCanElster.h"
#include "scan/ScanTable.h"
#include "telegramserver/KTcpServer.h"

class KTcpElsterServer : public KTcpServer {
public:
    KTcpElsterServer();
    // Stops the accept thread first, then the request engine (if any).
    ~KTcpElsterServer() override;

    // Prepares the CAN side: nothing in simulation; otherwise creates the
    // request engine, opens the device, starts its receive thread and probes
    // the identification. True when requests can be served.
    bool OpenCan(const char* device, bool traceOn);
    // "simulation" without engine, "" when the device named no driver, else
    // the device text that the driver keeps.
    const char* DeviceName();

    bool ReceiveRequest(KTcpCanClient& client, ComfortTelegram& request);
    // Serves one request on the bus; the engine's requestFrame holds it already.
    void ForwardToBus(const ComfortTelegram& request, ComfortTelegram& reply);
    // Serves one request from the scan table.
    void SimulateAnswer(const ComfortTelegram& request, ComfortTelegram& reply);

    // The table served in simulation. Each request takes the table in use at
    // its start and holds it to its end, so a table swapped out while
    // sessions run stays valid for the requests that still read it.
    void SetScanTable(std::shared_ptr<ScanTable> table);
    std::shared_ptr<ScanTable> ScanTableInUse() const;

    std::unique_ptr<KCanElster> engine;
    bool trace = false;
    bool simulation = false;
    bool binaryProtocol = false;
    // Answered to the identification query: set before Listen, by the main
    // thread in simulation, by OpenCan's probe on the bus.
    uint16_t identification = 0;

    static constexpr uint16_t telegramPort = 5524;
    static constexpr int sendTimeout = 100;   // ms, every reply
    static constexpr int replyPause = 50;     // ms after every reply
    static constexpr int busPolls = 50;       // polls of one read on the bus

protected:
    bool HandleClient(KTcpCanClient& client) override;

private:
    std::shared_ptr<ScanTable> scanTable;  // only through std::atomic_load/atomic_store
};
