#pragma once
// The connected socket of one client of the telegram server, with the two
// framings of a 12-byte telegram: a line of hexadecimal text ended by LF, or
// the 12 raw bytes. The first byte of a telegram may take the read time-out
// (2000 ms); every further byte must follow within 5 ms.
//
// The framing and the trace switch are the connection's from its start.
// With trace on, the receive operations print why a telegram was refused,
// and every request and reply is printed as it goes.
//
// Received bytes pass through a small buffer, so a whole telegram costs one
// or two system calls; bytes beyond the telegram stay there for the next
// receive of the session.
//
// The framings take and give bytes only through ReceiveBytes and SendBytes,
// which go to the socket here; a session can thus run, framings and all, on
// another byte stream that overrides the two.
//
// The socket's failures are reported here, in the console lines the server
// has always printed; the client can make them come as often as it likes,
// so the socket errors and the failed sends go through the client line
// limiter.
#include <string>

#include "can/ComfortTelegram.h"
#include "platform/TcpSocket.h"

struct ConnectionSettings {
    bool binaryProtocol = false;  // the 12 raw bytes instead of a line of text
    bool trace = false;
    bool requireStartByte = true;  // binary: a first byte other than 0x0D ends the session
};

class TelegramConnection {
public:
    explicit TelegramConnection(ConnectionSettings settings = {});
    // Ends the connection.
    virtual ~TelegramConnection();
    TelegramConnection(const TelegramConnection&) = delete;
    TelegramConnection& operator=(const TelegramConnection&) = delete;

    // Takes over an accepted descriptor (see TcpSocket::Adopt; peer is the
    // address accept told). Bytes left from an earlier connection are
    // dropped.
    void Adopt(int handle, const sockaddr_in* peer = nullptr);
    // Ends both directions of the connection and closes the socket.
    void Disconnect();
    bool IsConnected() const { return socket.IsOpen(); }
    // The socket, -1 when there is none.
    int Handle() const { return socket.Handle(); }
    // The client's address as text.
    const std::string& PeerAddress() const { return socket.PeerAddress(); }
    // How long the first byte of a telegram may take (ms).
    int ReadTimeout() const { return readTimeout; }
    void SetReadTimeout(int ms) { readTimeout = ms; }

    // One text line of 1 to 35 characters and its LF (kept in the line).
    // line holds at least lineBufferSize bytes. Nothing beyond the LF is
    // taken from the stream.
    bool ReceiveLine(char* line);
    // One binary telegram: 0x0D and 11 more bytes with a correct checksum.
    // On failure telegram holds the negative reply or the bytes received.
    bool ReceiveBinary(ComfortTelegram& telegram);
    // Removes trailing blanks from text (in place) and sends it with one LF.
    bool SendLine(char* text, int timeoutMs);
    bool SendBinary(const ComfortTelegram& telegram, int timeoutMs);

    // One request in the connection's framing; false when the client left,
    // broke the framing or sent no telegram.
    bool ReceiveRequest(ComfortTelegram& request);
    // The reply in the connection's framing.
    bool SendReply(const ComfortTelegram& reply, int timeoutMs);

    const ConnectionSettings& Settings() const { return settings; }
    bool IsTracing() const { return settings.trace; }

    static constexpr int maxLineLength = 36;  // bytes, the LF included
    static constexpr int lineBufferSize = maxLineLength + 1;
    static constexpr int interByteTimeout = 5;  // ms
    static constexpr int receiveBufferSize = 64;

    // What the client did within timeoutMs: sent more (bytes waiting, here
    // or on the socket), left (closed or reset its connection, or the
    // server ended it), or neither. Takes nothing from the stream.
    enum class ClientMove { sent, left, quiet };
    virtual ClientMove WaitForClient(int timeoutMs);

protected:
    // Up to size bytes of the stream, waiting at most timeoutMs for the
    // first: their count, 0 or less when none came (time up, end of stream,
    // error).
    virtual int ReceiveBytes(uint8_t* buffer, int size, int timeoutMs);
    // All count bytes within timeoutMs; false when they did not all go.
    virtual bool SendBytes(const void* bytes, int count, int timeoutMs);

private:
    // The next byte of the stream: from the buffer, else from one
    // ReceiveBytes that waits at most timeoutMs. -1 when none came (time
    // up, end of stream, error).
    int NextByte(int timeoutMs);

    // The report of a failed call on the socket, limited per client.
    void ReportFailure(const Status& failure, const char* operation) const;

    const ConnectionSettings settings;
    TcpSocket socket;
    // The client's address as adopted: the key of its limited lines, kept
    // when a reset closes the socket (and forgets its addresses).
    std::string peer;
    int readTimeout = 2000;

    // Bytes of the connection adopted last.
    uint8_t received[receiveBufferSize];
    int receivedCount = 0;
    int receivedPos = 0;
};
