#include "busmonitor/SocketcandClient.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/Deadline.h"
#include "platform/WakeEvent.h"

namespace {

// What a wait may take: a deadline without limit waits as long as poll() can.
int WaitMs(const Deadline& deadline)
{
    return deadline.IsNever() ? INT_MAX : deadline.RemainingMs();
}

}  // namespace

SocketcandClient::SocketcandClient(const WakeEvent* wakeEvent) : wake(wakeEvent), connection(wakeEvent)
{}

Status SocketcandClient::Fail(StatusCode code, const std::string& why)
{
    lastError = why;
    return Status::Failure(code, why);
}

Status SocketcandClient::Greet(const std::string& host, uint16_t port, int timeoutMs)
{
    endpoint = host.find(':') == std::string::npos ? host + ":" + std::to_string(port)
                                                   : "[" + host + "]:" + std::to_string(port);
    reader = SocketcandMessages();
    pending.clear();
    const Deadline deadline = Deadline::In(timeoutMs);
    Status step = Connect(host, port, timeoutMs);
    if (step.IsOk())
        step = Expect(SocketcandMessage::Kind::hi, "greeting", WaitMs(deadline));
    if (!step.IsOk())
        connection.Close();
    return step;
}

Status SocketcandClient::Open(const std::string& host, uint16_t port, int timeoutMs)
{
    const Deadline deadline = Deadline::In(timeoutMs);
    Status step = Greet(host, port, timeoutMs);
    if (step.IsOk())
        step = Send(std::string("< open ") + busName + " >", WaitMs(deadline));
    if (step.IsOk())
        step = Expect(SocketcandMessage::Kind::ok, "answer to the open", WaitMs(deadline));
    if (step.IsOk())
        step = Send("< rawmode >", WaitMs(deadline));
    if (step.IsOk())
        step = Expect(SocketcandMessage::Kind::ok, "answer to rawmode", WaitMs(deadline));
    if (!step.IsOk())
        connection.Close();
    return step;
}

Status SocketcandClient::Connect(const std::string& host, uint16_t port, int timeoutMs)
{
    const Deadline deadline = Deadline::In(timeoutMs);
    int pauseMs = 50;
    for (;;) {
        const Status result = connection.Connect(host, port, std::max(deadline.RemainingMs(), 1));
        if (result.IsOk())
            return result;
        if (result.Code() == StatusCode::woken)
            return Fail(StatusCode::woken, "stopped while connecting to " + endpoint);
        const std::string why = "cannot reach " + endpoint + ": " + result.Text();
        if (result.Code() != StatusCode::refused || deadline.Passed())
            return Fail(result.Code(), why);
        // A refused connect leaves nothing to wait on until the server
        // listens: the next try comes after a pause, growing to 0.5 s.
        if (WaitForDescriptor(-1, 0, wake, std::min(pauseMs, deadline.RemainingMs())) == WaitResult::woken)
            return Fail(StatusCode::woken, "stopped while connecting to " + endpoint);
        pauseMs = std::min(pauseMs * 2, 500);
        if (deadline.Passed())
            return Fail(result.Code(), why);
    }
}

Status SocketcandClient::AskStatistics(SocketcandStatistics& statistics, int timeoutMs, const PassedOver& passedOver)
{
    const Deadline deadline = Deadline::In(timeoutMs);
    SocketcandMessage answer;
    Status step = Send("< statistics >", timeoutMs);
    if (step.IsOk())
        step = Expect(SocketcandMessage::Kind::statistics, "statistics", WaitMs(deadline), &answer, passedOver);
    if (step.IsOk() && !ReadSocketcandStatistics(answer.text, statistics))
        step = Fail(StatusCode::ended, endpoint + " sent statistics that do not read: " + answer.text);
    if (!step.IsOk())
        connection.Close();
    return step;
}

Status SocketcandClient::Expect(SocketcandMessage::Kind kind, const char* what, int timeoutMs, SocketcandMessage* found,
                                const PassedOver& passedOver)
{
    const Deadline deadline = Deadline::In(timeoutMs);
    for (;;) {
        while (!pending.empty()) {
            SocketcandMessage message = std::move(pending.front());
            pending.pop_front();
            if (message.kind == kind) {
                if (found)
                    *found = std::move(message);
                return Status::Ok();
            }
            if (message.kind == SocketcandMessage::Kind::error)
                return Fail(StatusCode::ended, endpoint + " refused the monitor: " + message.text);
            if (passedOver)
                passedOver(message);
        }
        switch (ReadMore(deadline.RemainingMs())) {
            case Received::messages:
                break;
            case Received::timedOut:
                return Fail(StatusCode::timedOut, "no " + std::string(what) + " from " + endpoint + " in time");
            case Received::woken:
                return Fail(StatusCode::woken, "stopped while opening the monitor at " + endpoint);
            case Received::lost:
                return Fail(StatusCode::ended, lastError);
        }
    }
}

Status SocketcandClient::Send(const std::string& text, int timeoutMs)
{
    if (connection.SendAll(text.data(), text.size(), timeoutMs).IsOk())
        return Status::Ok();
    return Fail(StatusCode::ended, "the connection to " + endpoint + " ended");
}

SocketcandClient::Received SocketcandClient::ReadMore(int timeoutMs)
{
    if (reader.IsBroken()) {
        lastError = endpoint + " " + reader.BrokenReason();
        return Received::lost;
    }
    char buffer[4096];
    size_t got = 0;
    // The socket's wait takes no "without limit": a long one, looked at again.
    const Status result = connection.Receive(buffer, sizeof buffer, got, timeoutMs < 0 ? 60000 : timeoutMs);
    switch (result.Code()) {
        case StatusCode::ok: {
            std::vector<SocketcandMessage> read;
            reader.Feed(buffer, got, read);
            for (SocketcandMessage& message : read)
                pending.push_back(std::move(message));
            if (read.empty() && reader.IsBroken()) {
                lastError = endpoint + " " + reader.BrokenReason();
                return Received::lost;
            }
            return Received::messages;
        }
        case StatusCode::ended:
            lastError = endpoint + " closed the connection";
            return Received::lost;
        case StatusCode::timedOut:
        case StatusCode::wouldBlock:
            return Received::timedOut;
        case StatusCode::woken:
            return Received::woken;
        default:
            break;
    }
    lastError = "the connection to " + endpoint + " failed";
    return Received::lost;
}

SocketcandClient::Received SocketcandClient::Receive(std::vector<SocketcandMessage>& messages, int timeoutMs)
{
    const Deadline deadline = timeoutMs < 0 ? Deadline::Never() : Deadline::In(timeoutMs);
    while (pending.empty()) {
        // Bytes that complete no message yet go on waiting for the rest.
        const Received read = ReadMore(WaitMs(deadline));
        if (read != Received::messages)
            return read;
        if (pending.empty() && deadline.Passed())
            return Received::timedOut;
    }
    for (SocketcandMessage& message : pending)
        messages.push_back(std::move(message));
    pending.clear();
    return Received::messages;
}
