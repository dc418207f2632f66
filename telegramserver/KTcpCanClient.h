#pragma once
// The connected socket of one client of the telegram server, with the two
// framings of a 12-byte telegram: a line of hexadecimal text ended by LF, or
// the 12 raw bytes. The first byte of a telegram may take the read time-out
// (2000 ms); every further byte must follow within 5 ms.
//
// The session flag of KTcpClient is the trace switch: when set, the receive
// operations print why a telegram was refused.
//
// Received bytes pass through a small buffer, so a whole telegram costs one
// or two system calls; bytes beyond the telegram stay there for the next
// receive of the session.
#include "can/ComfortTelegram.h"
#include "platform/KTcpClient.h"

class KTcpCanClient : public KTcpClient {
public:
    KTcpCanClient();
    ~KTcpCanClient() override;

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

    bool requireStartByte = true;

    static constexpr int maxLineLength = 36;  // bytes, the LF included
    static constexpr int lineBufferSize = maxLineLength + 1;
    static constexpr int interByteTimeout = 5;  // ms
    static constexpr int receiveBufferSize = 64;

private:
    // The next byte of the stream: from the buffer, else from one receive
    // that waits at most timeoutMs for the socket. -1 when none came (time
    // up, end of stream, error).
    int NextByte(int timeoutMs);

    uint8_t received[receiveBufferSize];
    int receivedCount = 0;
    int receivedPos = 0;
    uint32_t receivedFrom = 0;  // the socket (generation) the bytes came from
};
