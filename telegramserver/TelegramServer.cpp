#include "telegramserver/TelegramServer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "can/FrameText.h"
#include "platform/Console.h"
#include "platform/Deadline.h"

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
    ComfortTelegram request;
    for (;;) {
        if (IsStopRequested() || answerer.IsStopped())
            break;
        if (!client.ReceiveRequest(request))
            break;
        if (!client.SendReply(answerer.Answer(request), sendTimeout))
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
