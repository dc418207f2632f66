#include "mqttbridge/MonitorStatistics.h"

#include <utility>
#include <vector>

#include "platform/Deadline.h"

MonitorStatistics::MonitorStatistics(Settings statisticsSettings, Reading onReading, Lost onLost, Back onBack,
                                     Frame onFrame)
    : settings(std::move(statisticsSettings))
    , reading(std::move(onReading))
    , lost(std::move(onLost))
    , back(std::move(onBack))
    , frame(std::move(onFrame))
    , passedOver(frame ? SocketcandClient::PassedOver([this](const SocketcandMessage& message) { HandOn(message); })
                       : SocketcandClient::PassedOver())
    , link([this] { lost(lossReason); }, [this] { back(); })
{}

void MonitorStatistics::HandOn(const SocketcandMessage& message) const
{
    if (frame && message.kind == SocketcandMessage::Kind::frame && !message.errorFrame)
        frame(message.frame, Clock::now());
}

void MonitorStatistics::Start()
{
    thread.Start();
}

void MonitorStatistics::Stop()
{
    thread.RequestStop();
    thread.WaitFor();
}

void MonitorStatistics::Run()
{
    Clock::time_point due = Clock::now();
    while (!thread.IsStopRequested()) {
        if (link.IsLost() && !link.AttemptDue()) {
            WaitForDescriptor(-1, 0, &wake, link.MsUntilAttempt());
            continue;
        }
        if (!client.IsOpen()) {
            Reach(due);
            continue;
        }
        if (Clock::now() < due) {
            // Only frames come unasked; a connection that ends meanwhile is
            // told now rather than at the next question.
            std::vector<SocketcandMessage> unasked;
            if (client.Receive(unasked, Deadline::At(due).RemainingMs()) == SocketcandClient::Received::lost)
                Lose(client.LastError());
            for (const SocketcandMessage& message : unasked)
                HandOn(message);
            continue;
        }
        SocketcandStatistics statistics;
        const Status asked = client.AskStatistics(statistics, settings.timeoutMs, passedOver);
        if (asked.Code() == StatusCode::woken)
            continue;
        if (!asked.IsOk()) {
            Lose(asked.Text());
            continue;
        }
        Deliver(statistics, due);
    }
}

void MonitorStatistics::Reach(Clock::time_point& due)
{
    SocketcandStatistics statistics;
    Status step = frame ? client.Open(settings.host, settings.port, settings.timeoutMs)
                        : client.Greet(settings.host, settings.port, settings.timeoutMs);
    if (step.IsOk())
        step = client.AskStatistics(statistics, settings.timeoutMs, passedOver);
    if (step.Code() == StatusCode::woken)
        return;
    if (!step.IsOk()) {
        client.Close();
        if (link.IsLost())
            link.Attempted(LinkSupervisor::Attempt::failed);
        else
            Lose(step.Text());
        return;
    }
    if (link.IsLost())
        link.Attempted(LinkSupervisor::Attempt::restored);
    Deliver(statistics, due);
}

void MonitorStatistics::Deliver(const SocketcandStatistics& statistics, Clock::time_point& due)
{
    const Clock::time_point at = Clock::now();
    if (at < due)
        return;
    due = at + settings.interval;
    reading(statistics, at);
}

void MonitorStatistics::Lose(const std::string& reason)
{
    client.Close();
    lossReason = reason;
    link.Lose();
}
