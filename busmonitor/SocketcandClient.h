#pragma once
// The client of a monitor port, as the raw mode of the socketcand protocol
// has it: connects, opens the bus, switches to raw mode, and then hands on
// what the server sends, read by SocketcandMessages.
//
//   server < hi >
//   client < open can0 >    server < ok >
//   client < rawmode >      server < ok >, then a frame message per frame
//
// A client that wants only the statistics (thermgate's extension) needs no
// bus: it is greeted, and asks whenever it likes.
//
//   server < hi >
//   client < statistics >   server < statistics rx=N tx=N ... >
//
// A client in raw mode may ask as well: the answer comes among the frames.
//
// All the client asks of its socket is a connect, a send of whole texts and
// a receive with a time-out.
//
// A wake event given at construction ends every wait at once (Open fails as
// woken, Receive returns woken) while it is signalled.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "busmonitor/SocketcandMessages.h"
#include "platform/Status.h"
#include "platform/TcpSocket.h"

class WakeEvent;

class SocketcandClient {
public:
    // The bus a client opens; the monitor port has one, whatever its name.
    static constexpr const char* busName = "can0";

    // wake (may be null) must outlive the client.
    explicit SocketcandClient(const WakeEvent* wakeEvent = nullptr);

    // Connects (a refused connect is tried again until the time is up, as a
    // server that is starting refuses), then opens the bus and raw mode, all
    // within timeoutMs. Ok, or: refused or unreachable (nothing reached),
    // timedOut, woken, ended (the server closed, or answered an error), with
    // the reason as text, which LastError keeps too.
    Status Open(const std::string& host, uint16_t port, int timeoutMs);
    // Connects as Open does and waits for the greeting only, within
    // timeoutMs; the same results.
    Status Greet(const std::string& host, uint16_t port, int timeoutMs);
    // What a caller does with the messages that come before an answer (in
    // raw mode, the frames of the bus), in their order.
    using PassedOver = std::function<void(const SocketcandMessage& message)>;
    // Asks an open connection for the statistics and waits up to timeoutMs
    // for them (frames and other messages before them go to passedOver when
    // given, otherwise they are passed over; raw mode may be on). Ok, or:
    // timedOut, woken, ended (the connection ended, the server answered an
    // error, or what it sent does not read as statistics). After any
    // failure the connection is closed: a late answer must not pass for the
    // answer to the next question.
    Status AskStatistics(SocketcandStatistics& statistics, int timeoutMs, const PassedOver& passedOver = nullptr);
    void Close() { connection.Close(); }
    bool IsOpen() const { return connection.IsOpen(); }

    enum class Received {
        messages,  // at least one message was appended
        timedOut,  // none within the time
        woken,     // the wake event ended the wait
        lost,      // the connection ended or the server sent what cannot be read: LastError says which
    };
    // Waits up to timeoutMs (negative: without limit) for messages of the
    // server and appends them; those that came with the handshake first.
    Received Receive(std::vector<SocketcandMessage>& messages, int timeoutMs);

    const std::string& LastError() const { return lastError; }

private:
    Status Connect(const std::string& host, uint16_t port, int timeoutMs);
    // Waits for the message of that kind, skipping others (to passedOver
    // when given) but an error; the message goes to found (may be null).
    Status Expect(SocketcandMessage::Kind kind, const char* what, int timeoutMs, SocketcandMessage* found = nullptr,
                  const PassedOver& passedOver = nullptr);
    Status Send(const std::string& text, int timeoutMs);
    // Reads what is there, or waits for it; messages go to pending.
    Received ReadMore(int timeoutMs);
    Status Fail(StatusCode code, const std::string& why);

    const WakeEvent* const wake;
    TcpSocket connection;
    SocketcandMessages reader;
    std::deque<SocketcandMessage> pending;
    std::string endpoint;  // "HOST:PORT" for the texts
    std::string lastError;
};
