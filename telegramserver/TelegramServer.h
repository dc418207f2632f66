#pragma once
// The telegram server of thermgate: a TCP server on port 5524 whose session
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
#include "canserver/RequestEngine.h"
#include "scan/ScanTable.h"
#include "telegramserver/SessionAcceptor.h"

class TelegramServer {
public:
    TelegramServer();
    // Stops the accept thread first (it is the last member), then the
    // request engine (if any).
    ~TelegramServer();
    TelegramServer(const TelegramServer&) = delete;
    TelegramServer& operator=(const TelegramServer&) = delete;

    // Prepares the CAN side: nothing in simulation; otherwise creates the
    // request engine, opens the device, starts its receive thread and probes
    // the identification. True when requests can be served.
    // When no controller answered, a line before the caller's failure note
    // says what to check.
    bool OpenCan(const char* device, bool traceOn);
    // "simulation" without engine, "" when the device named no driver, else
    // the device text that the driver keeps.
    const char* DeviceName();

    // Listens on the port and starts serving.
    bool Listen() { return tcp.Listen(); }
    // Ends serving at once: the accept wait, a session under way and a bus
    // request under way (no further try is sent). Returns without waiting.
    void Stop();
    bool IsListening() const { return tcp.IsListening(); }
    bool IsStopRequested() const { return tcp.IsStopRequested(); }
    uint16_t GetLocalPort() const { return tcp.GetLocalPort(); }
    // The threads that serve are running: the accept loop, and the receive
    // thread of the bus (none in simulation).
    bool IsAlive() const { return tcp.IsAcceptLoopAlive() && (!engine || engine->IsReceiving()); }
    // The TCP side's settings (port, session limit, allowed peers), before Listen.
    SessionAcceptor& Tcp() { return tcp; }

    // The session with one client, until it ends or the server stops.
    void HandleClient(TelegramConnection& client);
    bool ReceiveRequest(TelegramConnection& client, ComfortTelegram& request);
    // The rest after a reply: false when the session ends (the client left,
    // or the server stops).
    bool RestAfterReply(TelegramConnection& client);
    // Serves one request on the bus; frame is the request as a CAN frame.
    void ForwardToBus(const ComfortTelegram& request, CanFrame frame, ComfortTelegram& reply);
    static bool IsWriteRequest(const ComfortTelegram& request);
    // The console note of a write refused by the read-only option.
    static void RefuseWrite(const ComfortTelegram& request);
    // Serves one request from the scan table.
    void SimulateAnswer(const ComfortTelegram& request, ComfortTelegram& reply);

    // The table served in simulation. Each request takes the table in use at
    // its start and holds it to its end, so a table swapped out while
    // sessions run stays valid for the requests that still read it.
    void SetScanTable(std::shared_ptr<ScanTable> table);
    std::shared_ptr<ScanTable> ScanTableInUse() const;

    std::unique_ptr<RequestEngine> engine;
    bool trace = false;
    bool simulation = false;
    bool binaryProtocol = false;
    // Every write gets the negative reply and nothing goes to the bus.
    bool readOnly = false;
    // The wait for the answer of a forwarded read.
    int replyTimeoutMs = busAnswerMs;
    // The least time between two bus requests, whichever session sent them.
    int busGapMs = defaultBusGapMs;
    // The rest a session gives the controllers after every reply.
    int replyPauseMs = replyPause;
    // Answered to the identification query: set before Listen, by the main
    // thread in simulation, by OpenCan's probe on the bus.
    uint16_t identification = 0;

    static constexpr uint16_t telegramPort = 5524;
    static constexpr int sendTimeout = 100;  // ms, every reply
    static constexpr int replyPause = 50;    // ms after every reply
    static constexpr int busAnswerMs = 50;   // wait for the answer of a forwarded read
    static constexpr int defaultMaxClients = 8;
    static constexpr int defaultBusGapMs = 50;

private:
    // The line that says why the identification probe found no controller.
    void ExplainSilentBus();
    std::shared_ptr<ScanTable> scanTable;  // only through std::atomic_load/atomic_store
    // Last: its accept thread runs the sessions, which use everything above.
    SessionAcceptor tcp{[this](TelegramConnection& client) { HandleClient(client); }};
};
