#include "telegramclient/GatewayClient.h"

#include "platform/Deadline.h"
#include "telegramclient/Telegrams.h"

#include <algorithm>
#include <utility>

namespace {

std::string Endpoint(const ClientSettings& settings)
{
    return settings.host + ":" + std::to_string(settings.port);
}

std::string CancelledText(const ClientSettings& settings)
{
    return "the request to " + Endpoint(settings) + " was cancelled";
}

ReceiveResult ReceiveFailure(const Status& failure)
{
    switch (failure.Code()) {
        case StatusCode::ended:
            return ReceiveResult::closed;
        case StatusCode::timedOut:
        case StatusCode::wouldBlock:  // the reply time was up before the receive
            return ReceiveResult::timedOut;
        case StatusCode::woken:
            return ReceiveResult::woken;
        default:
            return ReceiveResult::failed;
    }
}

}  // namespace

GatewayClient::GatewayClient(ClientSettings clientSettings) : settings(std::move(clientSettings))
{}

bool GatewayClient::Connect()
{
    return ConnectNow().IsOk();
}

Status GatewayClient::ConnectNow()
{
    pending.clear();
    if (Woken()) {
        lastError = CancelledText(settings);
        return Status::Failure(StatusCode::woken, lastError);
    }
    const Deadline deadline = Deadline::In(settings.connectTimeoutMs);
    int pauseMs = 50;
    for (;;) {
        const Status result = connection.Connect(settings.host, settings.port, std::max(deadline.RemainingMs(), 1));
        if (result.IsOk()) {
            ++connections;
            return result;
        }
        if (result.Code() == StatusCode::woken) {
            lastError = CancelledText(settings);
            return Status::Failure(StatusCode::woken, lastError, result.SystemError());
        }
        lastError = "cannot reach " + Endpoint(settings) + ": " + result.Text();
        const Status failed = Status::Failure(result.Code(), lastError, result.SystemError());
        if (result.Code() != StatusCode::refused || deadline.Passed())
            return failed;
        // A refused connect leaves nothing to wait on until the server
        // listens, so the next try comes after a pause, growing to 0.5 s
        // (the wake alone may end it sooner).
        if (WaitForDescriptor(-1, 0, &wake, std::min(pauseMs, deadline.RemainingMs())) == WaitResult::woken) {
            lastError = CancelledText(settings);
            return Status::Failure(StatusCode::woken, lastError);
        }
        pauseMs = std::min(pauseMs * 2, 500);
        if (deadline.Passed())
            return failed;
    }
}

bool GatewayClient::Woken() const
{
    return WaitForDescriptor(-1, 0, &wake, 0) == WaitResult::woken;
}

void GatewayClient::Disconnect()
{
    connection.Close();
    pending.clear();
}

bool GatewayClient::SendRequest(const ComfortTelegram& request)
{
    if (settings.framing == Framing::binary)
        return connection.SendAll(request.bytes, sizeof request.bytes, settings.replyTimeoutMs).IsOk();
    char text[25];
    TelegramToHex(request, text);
    std::string line(text);
    line += '\n';
    return connection.SendAll(line.data(), line.size(), settings.replyTimeoutMs).IsOk();
}

ReceiveResult GatewayClient::ReceiveReply(ComfortTelegram& reply, bool& anyByte)
{
    const Deadline deadline = Deadline::In(settings.replyTimeoutMs);
    anyByte = !pending.empty();
    for (;;) {
        if (settings.framing == Framing::binary && pending.size() >= sizeof reply.bytes) {
            std::copy(pending.begin(), pending.begin() + sizeof reply.bytes, reply.bytes);
            pending.erase(0, sizeof reply.bytes);
            return ReceiveResult::data;
        }
        if (settings.framing == Framing::text) {
            const size_t end = pending.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!TelegramFromHex(line.c_str(), reply)) {
                    lastError = "the server sent a line that is not a telegram: " + line;
                    return ReceiveResult::failed;
                }
                return ReceiveResult::data;
            }
            // Replies are 25 characters; a longer line is no reply.
            if (pending.size() > 64) {
                lastError = "the server sent no telegram";
                return ReceiveResult::failed;
            }
        }
        char buffer[256];
        size_t received = 0;
        const Status result = connection.Receive(buffer, sizeof buffer, received, deadline.RemainingMs());
        if (!result.IsOk())
            return ReceiveFailure(result);
        anyByte = true;
        pending.append(buffer, received);
    }
}

ExchangeResult GatewayClient::Exchange(const ComfortTelegram& request, ComfortTelegram& reply)
{
    // At most two tries: the second only when the server ended the session
    // before it took the request.
    endedBeforeReply = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Nothing goes out once woken: a send into an empty buffer would
        // not wait, and the request would reach the server.
        if (Woken()) {
            lastError = CancelledText(settings);
            return ExchangeResult::cancelled;
        }
        if (connection.IsOpen() && connection.HasEndedOrStray())
            Disconnect();
        if (!connection.IsOpen()) {
            const Status connected = ConnectNow();
            if (connected.Code() == StatusCode::woken)
                return ExchangeResult::cancelled;
            if (!connected.IsOk())
                return ExchangeResult::unreachable;
        }
        pending.clear();
        if (!SendRequest(request)) {
            Disconnect();
            if (Woken()) {
                lastError = CancelledText(settings);
                return ExchangeResult::cancelled;
            }
            lastError = "the connection to " + Endpoint(settings) + " ended";
            continue;
        }
        bool anyByte = false;
        const ReceiveResult received = ReceiveReply(reply, anyByte);
        if (received == ReceiveResult::data)
            return ExchangeResult::replied;
        // Whatever comes late belongs to this request: the connection cannot
        // carry the next one.
        Disconnect();
        if (received == ReceiveResult::woken) {
            lastError = CancelledText(settings);
            return ExchangeResult::cancelled;
        }
        if (received == ReceiveResult::timedOut) {
            lastError = "no reply from " + Endpoint(settings) + " in time";
            return ExchangeResult::timedOut;
        }
        if (received == ReceiveResult::closed && !anyByte) {
            lastError = "the connection to " + Endpoint(settings) + " ended";
            continue;
        }
        if (received == ReceiveResult::closed)
            lastError = "the connection to " + Endpoint(settings) + " ended within a reply";
        return ExchangeResult::broken;
    }
    // Both tries met a connection that ended before any reply byte.
    endedBeforeReply = true;
    return ExchangeResult::broken;
}

RequestResult GatewayClient::Fail(ExchangeResult result)
{
    switch (result) {
        case ExchangeResult::timedOut:
            return RequestResult::timedOut;
        case ExchangeResult::unreachable:
            return RequestResult::unreachable;
        case ExchangeResult::cancelled:
            return RequestResult::cancelled;
        default:
            return RequestResult::broken;
    }
}

RequestResult GatewayClient::Read(uint16_t controller, uint16_t index, uint16_t& value)
{
    ComfortTelegram request{};
    ComfortTelegram reply{};
    if (!MakeReadTelegram(controller, index, request)) {
        lastError = "the request cannot be carried by a telegram";
        return RequestResult::unexpected;
    }
    const ExchangeResult exchanged = Exchange(request, reply);
    if (exchanged != ExchangeResult::replied)
        return Fail(exchanged);
    uint16_t answered = 0;
    const ReplyKind kind = ClassifyReply(reply, answered);
    if (kind == ReplyKind::negative)
        return RequestResult::refused;
    if (kind != ReplyKind::answer || !AnswerFits(reply, request)) {
        lastError = "the reply does not answer the request";
        return RequestResult::unexpected;
    }
    value = answered;
    return RequestResult::answered;
}

RequestResult GatewayClient::Write(uint16_t controller, uint16_t index, uint16_t value)
{
    ComfortTelegram request{};
    ComfortTelegram reply{};
    if (!MakeWriteTelegram(controller, index, value, request)) {
        lastError = "the request cannot be carried by a telegram";
        return RequestResult::unexpected;
    }
    const ExchangeResult exchanged = Exchange(request, reply);
    if (exchanged != ExchangeResult::replied)
        return Fail(exchanged);
    uint16_t ignored = 0;
    const ReplyKind kind = ClassifyReply(reply, ignored);
    if (kind == ReplyKind::positive)
        return RequestResult::answered;
    if (kind == ReplyKind::negative)
        return RequestResult::refused;
    lastError = "the reply does not answer the request";
    return RequestResult::unexpected;
}

RequestResult GatewayClient::Identify(uint16_t& value)
{
    ComfortTelegram reply{};
    const ExchangeResult exchanged = Exchange(IdentificationQuery, reply);
    if (exchanged != ExchangeResult::replied)
        return Fail(exchanged);
    uint16_t answered = 0;
    const ReplyKind kind = ClassifyReply(reply, answered);
    if (kind == ReplyKind::negative)
        return RequestResult::refused;
    if (kind != ReplyKind::value) {
        lastError = "the reply does not answer the request";
        return RequestResult::unexpected;
    }
    value = answered;
    return RequestResult::answered;
}

const char* RequestResultText(RequestResult result)
{
    switch (result) {
        case RequestResult::answered:
            return "answered";
        case RequestResult::refused:
            return "no answer";
        case RequestResult::unexpected:
            return "unexpected reply";
        case RequestResult::timedOut:
            return "timed out";
        case RequestResult::unreachable:
            return "cannot reach the server";
        case RequestResult::broken:
            return "connection ended";
        case RequestResult::cancelled:
            return "cancelled";
    }
    return "?";
}
