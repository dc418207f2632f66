#pragma once
// The telegram server of thermgate: a TCP server on port 5524 whose sessions
// each serve one PC client. Every request telegram gets exactly one reply,
// in the framing the server was started with; what the reply says is the
// answerer's (the bus, or the simulated controllers), the server only
// frames, traces and paces the sessions.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "can/ComfortTelegram.h"
#include "can/TelegramAnswerer.h"
#include "platform/NetHelpers.h"
#include "telegramserver/SessionAcceptor.h"

struct TelegramServerSettings {
    static constexpr uint16_t telegramPort = 5524;
    static constexpr int defaultMaxClients = 8;
    static constexpr int replyPause = 50;  // ms after every reply

    uint16_t port = telegramPort;  // 0: a free one
    std::string bindAddress;       // empty: every address of the host
    std::vector<AddressRange> allowed;
    int maxClients = defaultMaxClients;
    bool binaryProtocol = false;
    bool trace = false;
    // The rest after every reply, for the controllers.
    int replyPauseMs = replyPause;
    // Told the number of clients whenever it changes (on a session's thread).
    std::function<void(int clients)> sessionsChanged;
};

class TelegramServer {
public:
    // The answerer outlives the server.
    TelegramServer(TelegramServerSettings settings, TelegramAnswerer& answerer);
    // Stops the accept thread and the sessions first, then what the answerer
    // has under way.
    ~TelegramServer();
    TelegramServer(const TelegramServer&) = delete;
    TelegramServer& operator=(const TelegramServer&) = delete;

    bool Listen() { return tcp.Listen(); }
    // Ends the sessions and an answer under way at once.
    void Stop();
    bool IsListening() const { return tcp.IsListening(); }
    bool IsStopRequested() const { return tcp.IsStopRequested(); }
    uint16_t GetLocalPort() const { return tcp.GetLocalPort(); }
    // The address listened on ("0.0.0.0": every interface), once listening.
    const std::string& BoundAddress() const { return tcp.BoundAddress(); }
    int SessionCount() { return tcp.SessionCount(); }
    // For the service watchdog: the accept loop and the answerer are alive.
    bool IsAlive() const { return tcp.IsAcceptLoopAlive() && answerer.IsAlive(); }

    // Serves one client until it leaves, breaks the protocol or the server
    // stops: what every session runs.
    void Serve(TelegramConnection& client);

    static constexpr int sendTimeout = 100;  // ms, every reply

private:
    bool RestAfterReply(TelegramConnection& client);

    const TelegramServerSettings settings;
    TelegramAnswerer& answerer;
    // Last: its threads end before anything they use goes away.
    SessionAcceptor tcp{[this](TelegramConnection& client) { Serve(client); },
                        ConnectionSettings{settings.binaryProtocol, settings.trace, true}};
};
