#include "telegramserver/TelegramConnection.h"

#include <cstring>
#include <string>

#include "can/FrameText.h"
#include "platform/Console.h"
#include "platform/Deadline.h"
#include "platform/NetHelpers.h"
#include "platform/SocketErrors.h"
#include "platform/WakeEvent.h"

TelegramConnection::TelegramConnection(ConnectionSettings connectionSettings) : settings(connectionSettings)
{}

TelegramConnection::~TelegramConnection()
{
    Disconnect();
}

void TelegramConnection::Adopt(int handle, const sockaddr_in* peerAddress)
{
    socket.Adopt(handle, peerAddress);
    peer = socket.PeerAddress();
    // A client object serves one connection after the other: what is left
    // of an earlier one is dropped.
    receivedCount = receivedPos = 0;
}

void TelegramConnection::Disconnect()
{
    if (socket.IsOpen()) {
        const Status ended = socket.Shutdown();
        if (!ended.IsOk())
            ReportFailure(ended, "shutdown");
    }
    socket.Close();
}

void TelegramConnection::ReportFailure(const Status& failure, const char* operation) const
{
    ReportSocketFailure(failure, operation, peer.c_str());
}

int TelegramConnection::NextByte(int timeoutMs)
{
    if (receivedPos < receivedCount)
        return received[receivedPos++];
    receivedCount = receivedPos = 0;
    int count = ReceiveBytes(received, sizeof received, timeoutMs);
    if (count <= 0)
        return -1;
    receivedCount = count;
    return received[receivedPos++];
}

bool TelegramConnection::ReceiveLine(char* line)
{
    line[0] = '\0';
    int c = NextByte(readTimeout);
    if (c < 0 || c == '\n')
        return false;
    line[0] = static_cast<char>(c);
    for (int i = 1; i < maxLineLength; ++i) {
        c = NextByte(interByteTimeout);
        if (c < 0) {
            line[i] = '\0';
            if (settings.trace)
                ConsolePrint(Priority::trace, "broken %s\n", PrintableText(line, i).c_str());
            return false;
        }
        line[i] = static_cast<char>(c);
        if (c == '\n') {
            line[i + 1] = '\0';
            return true;
        }
    }
    line[maxLineLength] = '\0';
    if (settings.trace)
        ConsolePrint(Priority::trace, "no LF %s\n", PrintableText(line, maxLineLength).c_str());
    return false;
}

bool TelegramConnection::ReceiveBinary(ComfortTelegram& telegram)
{
    MakeReply(telegram, false);
    uint8_t bytes[12];
    int c = NextByte(readTimeout);
    if (c < 0)
        return false;
    bytes[0] = static_cast<uint8_t>(c);
    // A stray first byte is consumed and ends the session.
    if (settings.requireStartByte && bytes[0] != 0x0D)
        return false;
    for (int i = 1; i < 12; ++i) {
        c = NextByte(interByteTimeout);
        if (c < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(c);
    }
    memcpy(telegram.bytes, bytes, sizeof bytes);
    if (!ChecksumOk(telegram)) {
        if (settings.trace)
            ConsolePrint(Priority::trace, "recv: checksum error\n");
        return false;
    }
    return true;
}

bool TelegramConnection::SendLine(char* text, int timeoutMs)
{
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        --length;
    text[length] = '\0';
    // Text and LF go out in one piece.
    std::string line(text, length);
    line += '\n';
    return SendBytes(line.data(), static_cast<int>(line.size()), timeoutMs);
}

bool TelegramConnection::SendBinary(const ComfortTelegram& telegram, int timeoutMs)
{
    return SendBytes(telegram.bytes, sizeof telegram.bytes, timeoutMs);
}

TelegramConnection::ClientMove TelegramConnection::WaitForClient(int timeoutMs)
{
    if (receivedPos < receivedCount)
        return ClientMove::sent;
    const Deadline end = Deadline::In(timeoutMs);
    for (;;) {
        const WaitResult waited = WaitForDescriptor(socket.Handle(), waitReadable, nullptr, end.RemainingMs());
        if (waited == WaitResult::timedOut)
            return ClientMove::quiet;
        switch (PeekPeerInput(socket.Handle())) {
            case PeerInput::bytes:
                return ClientMove::sent;
            case PeerInput::ended:
                return ClientMove::left;
            case PeerInput::none:
                break;  // a wake without data: wait on for the rest of the time
        }
        if (end.Passed())
            return ClientMove::quiet;
    }
}

int TelegramConnection::ReceiveBytes(uint8_t* buffer, int size, int timeoutMs)
{
    if (!socket.IsOpen() || size <= 0)
        return 0;
    size_t count = 0;
    const Status got = socket.Receive(buffer, static_cast<size_t>(size), count, timeoutMs);
    // The end of the stream and a quiet client are no failures.
    if (!got.IsOk() && got.SystemError() != 0)
        ReportFailure(got, "recv");
    return got.IsOk() ? static_cast<int>(count) : -1;
}

bool TelegramConnection::SendBytes(const void* bytes, int count, int timeoutMs)
{
    if (bytes == nullptr || count <= 0)
        return true;
    const bool wasOpen = socket.IsOpen();
    size_t sent = 0;
    const Status result = socket.SendAll(bytes, static_cast<size_t>(count), timeoutMs, &sent);
    if (result.IsOk())
        return true;
    // The send itself failed (a reset, ...), or there was no socket (the
    // reset that closed it is the one reported) or no room in time.
    const bool sendFailed = result.Code() == StatusCode::ended || result.Code() == StatusCode::ioError;
    if (wasOpen && sendFailed)
        ReportFailure(result, "send");
    ReportSendFailure(result, static_cast<size_t>(count) - sent, static_cast<size_t>(count), timeoutMs, peer.c_str());
    return false;
}

bool TelegramConnection::ReceiveRequest(ComfortTelegram& request)
{
    char hex[25];
    if (settings.binaryProtocol) {
        if (!ReceiveBinary(request))
            return false;
        if (settings.trace) {
            TelegramToHex(request, hex);
            ConsolePrint(Priority::trace, "recv: %s\n", hex);
        }
        return true;
    }
    char line[lineBufferSize];
    if (!ReceiveLine(line))
        return false;
    if (settings.trace) {
        // The client's bytes as they came, but harmless to the terminal;
        // the line end stays the console's line end.
        size_t length = strlen(line);
        const bool lineEnd = length > 0 && line[length - 1] == '\n';
        const std::string text = PrintableText(line, lineEnd ? length - 1 : length);
        ConsolePrint(Priority::trace, "recv: %s%s", text.c_str(), lineEnd ? "\n" : "");
    }
    if (TelegramFromHex(line, request))
        return true;
    if (settings.trace)
        ConsolePrint(Priority::trace, "- invalid Comfort format\n");
    return false;
}

bool TelegramConnection::SendReply(const ComfortTelegram& reply, int timeoutMs)
{
    char hex[25];
    TelegramToHex(reply, hex);
    if (settings.trace)
        ConsolePrint(Priority::trace, "send: %s\n", hex);
    return settings.binaryProtocol ? SendBinary(reply, timeoutMs) : SendLine(hex, timeoutMs);
}
