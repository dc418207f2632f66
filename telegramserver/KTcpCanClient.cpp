#include "telegramserver/KTcpCanClient.h"

#include <cstdio>
#include <cstring>
#include <string>

KTcpCanClient::KTcpCanClient() = default;

KTcpCanClient::~KTcpCanClient() = default;

bool KTcpCanClient::ReceiveLine(char* line)
{
    line[0] = '\0';
    char c = 0;
    if (Receive(&c, 1, 0, readTimeout) != 1 || c == '\n')
        return false;
    line[0] = c;
    for (int i = 1; i < maxLineLength; ++i) {
        if (Receive(&c, 1, 0, interByteTimeout) != 1) {
            line[i] = '\0';
            if (sessionFlag)
                printf("broken %s\n", line);
            return false;
        }
        line[i] = c;
        if (c == '\n') {
            line[i + 1] = '\0';
            return true;
        }
    }
    line[maxLineLength] = '\0';
    if (sessionFlag)
        printf("no LF %s\n", line);
    return false;
}

bool KTcpCanClient::ReceiveBinary(ComfortTelegram& telegram)
{
    MakeReply(telegram, false);
    uint8_t bytes[12];
    if (Receive(&bytes[0], 1, 0, readTimeout) != 1)
        return false;
    // A stray first byte is consumed and ends the session.
    if (requireStartByte && bytes[0] != 0x0D)
        return false;
    for (int i = 1; i < 12; ++i) {
        if (Receive(&bytes[i], 1, 0, interByteTimeout) != 1)
            return false;
    }
    memcpy(telegram.bytes, bytes, sizeof bytes);
    if (!ChecksumOk(telegram)) {
        if (sessionFlag)
            printf("recv: checksum error\n");
        return false;
    }
    return true;
}

bool KTcpCanClient::SendLine(char* text, int timeoutMs)
{
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        --length;
    text[length] = '\0';
    // Text and LF go out in one piece.
    std::string line(text, length);
    line += '\n';
    return SendBuffer(line.data(), static_cast<int>(line.size()), timeoutMs);
}

bool KTcpCanClient::SendBinary(const ComfortTelegram& telegram, int timeoutMs)
{
    return SendBuffer(telegram.bytes, sizeof telegram.bytes, timeoutMs);
}
