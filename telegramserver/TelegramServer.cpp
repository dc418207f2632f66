#include "telegramserver/TelegramServer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "can/FrameText.h"
#include "platform/Console.h"
#include "platform/Deadline.h"

namespace {
constexpr int lineBufferSize = 1024;
}  // namespace

TelegramServer::TelegramServer(TelegramServerSettings serverSettings, TelegramAnswerer& telegramAnswerer)
    : settings(std::move(serverSettings))
    , answerer(telegramAnswerer)
{
    tcp.SetLocalPort(settings.port);
    if (!settings.bindAddress.empty())
        tcp.SetLocalAddress(settings.bindAddress.c_str());
    tcp.SetAllowed(settings.allowed);
    tcp.SetMaxSessions(settings.maxClients);
    if (settings.sessionsChanged)
        tcp.SetSessionsChanged(settings.sessionsChanged);
}

TelegramServer::~TelegramServer()
{
    // Ends a bus request under way too, so the sessions end at once.
    Stop();
}

void TelegramServer::Stop()
{
    tcp.Stop();
    answerer.Stop();
}

void TelegramServer::Serve(TelegramConnection& client)
{
    if (settings.trace)
        client.SetTracing(true);
    ComfortTelegram request;
    char hex[25];
    for (;;) {
        if (IsStopRequested() || answerer.IsStopped())
            break;
        if (!ReceiveRequest(client, request))
            break;
        const ComfortTelegram reply = answerer.Answer(request);
        TelegramToHex(reply, hex);
        if (settings.trace)
            ConsolePrint(Priority::trace, "send: %s\n", hex);
        bool sent = settings.binaryProtocol ? client.SendBinary(reply, sendTimeout) : client.SendLine(hex, sendTimeout);
        if (!sent)
            break;
        if (!RestAfterReply(client))
            break;
    }
}

bool TelegramServer::RestAfterReply(TelegramConnection& client)
{
    // The controllers get a rest after every reply. A client that leaves
    // meanwhile frees its place at once (quick clients that open one
    // connection per value would otherwise fill every place); its next
    // request, when it sends one, waits for the rest to end.
    if (settings.replyPauseMs <= 0)
        return !tcp.IsStopRequested();
    const Deadline end = Deadline::In(settings.replyPauseMs);
    switch (client.WaitForClient(settings.replyPauseMs)) {
        case TelegramConnection::ClientMove::left:
            return false;
        case TelegramConnection::ClientMove::sent:
            return !tcp.WaitForStop(end.RemainingMs());
        case TelegramConnection::ClientMove::quiet:
            break;
    }
    // A stop ends the connection, so it shows as the client leaving; this
    // catches one that came as the rest ran out.
    return !tcp.IsStopRequested();
}

bool TelegramServer::ReceiveRequest(TelegramConnection& client, ComfortTelegram& request)
{
    char hex[25];
    if (settings.binaryProtocol) {
        if (!client.ReceiveBinary(request))
            return false;
        if (settings.trace) {
            TelegramToHex(request, hex);
            ConsolePrint(Priority::trace, "recv: %s\n", hex);
        }
        return true;
    }
    char line[lineBufferSize];
    if (!client.ReceiveLine(line))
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
