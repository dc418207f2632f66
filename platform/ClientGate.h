#pragma once
// The one step every listening server takes for a new connection: take it
// from the listening socket, then admit it or refuse it with a reason. A
// peer outside the allowed ranges, or one beyond the client limit, is closed
// at once with a console line, through the client line limiter per kind and
// address, so a peer that reconnects in a loop cannot flood the console:
//
//   client 10.1.2.3 refused: address not allowed
//   monitor client 10.1.2.3 refused: 8 clients are served already (41 more in 10 s)
//
// When the process runs out of descriptors, the connection stays in the
// backlog and the listening socket stays readable: the gate then rests the
// socket (RestUntil) so the caller's loop does not spin on it, and tells the
// spell once at its start and once when an accept succeeds again:
//
//   socket error (accept) 10024: EMFILE: new clients wait until descriptors are free
//   accepting clients again (17 tries failed for want of descriptors)
//
// One thread uses a gate: the accept thread of its server.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/NetHelpers.h"
#include "platform/TcpSocket.h"

struct ClientGateSettings {
    // Begins every line of the server's clients, before "client": "" for
    // the telegram server, "monitor " for the monitor port. Also part of the
    // limiter's keys, so the servers' lines are limited apart.
    std::string kind;
    // Only peers in one of the ranges are served; none given: everyone.
    std::vector<AddressRange> allowed;
    int maxClients = 1;
};

class ClientGate {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { admitted, notAllowed, full };
    enum class Step {
        none,      // nothing pending (or the socket failed: its line is printed)
        resting,   // out of descriptors: wait until RestUntil before the next try
        refused,   // taken and closed, with its line
        admitted,  // taken: handle and address tell it
    };
    // A connection taken and admitted; the caller owns handle from then on.
    struct Admitted {
        int handle = -1;
        std::string address;  // dotted IPv4
    };

    explicit ClientGate(ClientGateSettings settings);

    // The admit decision for a peer's dotted address, with served the
    // clients the server holds now; a refusal prints its (limited) line.
    // Takes no connection: a server with its own accept asks it alone.
    Verdict Admit(const std::string& address, int served);
    // Accepts one pending connection of listener and admits or refuses it.
    // served is asked only for a peer in the allowed ranges, right before
    // the decision.
    Step AcceptOne(TcpSocket& listener, const std::function<int()>& served, Admitted& admitted);

    // Until when the listening socket rests after an accept that failed for
    // want of descriptors; in the past when it does not.
    Clock::time_point RestUntil() const { return restUntil; }
    // Milliseconds left of the rest (rounded up), 0 when there is none.
    int RestMs(Clock::time_point now = Clock::now()) const;
    // Descriptors may be free again (a client left): the next try comes at once.
    void EndRest() { restUntil = Clock::time_point{}; }

    const ClientGateSettings& Settings() const { return settings; }

    // The rest after an accept that failed for want of descriptors.
    static constexpr std::chrono::milliseconds exhaustedRest{100};

private:
    bool Allowed(const std::string& address) const;

    const ClientGateSettings settings;
    Clock::time_point restUntil{};
    long exhaustedTries = 0;
};
