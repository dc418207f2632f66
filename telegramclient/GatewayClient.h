#pragma once
// The client side of the telegram server: one connection, one request at a
// time, each answered by one reply telegram.
//
// The server drops a session after some seconds without a request; the next
// request then finds the connection ended and the client connects again by
// itself. A refused connection (the server is starting or restarting) is
// tried again until the connect time is used up; only a connection that
// cannot be made within it is an error.
//
// Wake, from any thread, ends the wait under way at once (connect, send or
// reply) and every later one until ResetWake: the request fails as
// cancelled, so that a program that stops need not wait for a silent
// server's reply time.
//
//   GatewayClient client(ClientSettings{});
//   uint16_t value = 0;
//   if (client.Read(0x180, 0x000C, value) == RequestResult::answered) ...
#include <cstdint>
#include <string>

#include "can/ComfortTelegram.h"
#include "platform/Status.h"
#include "platform/TcpSocket.h"
#include "platform/WakeEvent.h"

// How telegrams travel: a line of 24 hexadecimal digits, or the 12 raw bytes
// (the server's binary_protocol).
enum class Framing { text, binary };

struct ClientSettings {
    std::string host = "localhost";
    uint16_t port = 5524;
    Framing framing = Framing::text;
    int replyTimeoutMs = 5000;    // from sending a request to its whole reply
    int connectTimeoutMs = 5000;  // refused connections are retried this long
};

enum class ExchangeResult {
    replied,      // a reply telegram came
    timedOut,     // no whole reply within the reply time
    unreachable,  // no connection could be made
    broken,       // the connection ended, or the server sent no telegram
    cancelled,    // Wake ended the wait: nothing is known of the request
};

// How the wait for a reply ended.
enum class ReceiveResult {
    data,      // a whole reply came
    closed,    // the server closed (or reset) the connection
    timedOut,  // no whole reply within the reply time
    failed,    // the server sent no telegram, or the system refused the call
    woken,     // Wake ended the wait
};

enum class RequestResult {
    answered,    // read: the value came; write: the server confirmed it
    refused,     // the negative reply: refused or no controller answered
    unexpected,  // a reply that does not fit the request
    timedOut,
    unreachable,
    broken,
    cancelled,  // Wake ended the wait (no failure of the server's)
};

class GatewayClient {
public:
    explicit GatewayClient(ClientSettings settings);

    // Connects now (requests connect by themselves when needed).
    bool Connect();
    // Ends the wait under way and every later one (see above); any thread.
    void Wake() { wake.Signal(); }
    // Lets waits run to their time again.
    void ResetWake() { wake.Clear(); }
    void Disconnect();
    bool IsConnected() const { return connection.IsOpen(); }

    // Sends one request and receives its reply. A connection that the server
    // ended meanwhile is made again first; a request that meets a connection
    // ending before any reply byte is sent once more on a new one.
    ExchangeResult Exchange(const ComfortTelegram& request, ComfortTelegram& reply);

    RequestResult Read(uint16_t controller, uint16_t index, uint16_t& value);
    RequestResult Write(uint16_t controller, uint16_t index, uint16_t value);
    // The identification query; value receives the identification value.
    RequestResult Identify(uint16_t& value);

    // The reason of the last failure, for the user.
    const std::string& LastError() const { return lastError; }
    // True when the last exchange failed because the server ended the
    // connection before any byte of a reply, on the new connection too:
    // what a server does to a client it will not serve.
    bool EndedBeforeReply() const { return endedBeforeReply; }
    // Connections made so far (the first one included).
    int ConnectionCount() const { return connections; }
    // True when the server has ended the connection (nothing is waited for).
    bool ServerEndedSession() { return connection.IsOpen() && connection.HasEndedOrStray(); }

private:
    // Ok once connected; otherwise the failure, its text that of LastError.
    Status ConnectNow();
    // True while Wake holds (does not wait).
    bool Woken() const;
    bool SendRequest(const ComfortTelegram& request);
    // ReceiveResult::data when a whole reply came.
    ReceiveResult ReceiveReply(ComfortTelegram& reply, bool& anyByte);
    RequestResult Fail(ExchangeResult result);

    ClientSettings settings;
    WakeEvent wake;  // before the connection, which waits on it
    TcpSocket connection{&wake};
    std::string pending;  // bytes received beyond the last reply
    std::string lastError;
    bool endedBeforeReply = false;
    int connections = 0;
};

const char* RequestResultText(RequestResult result);
