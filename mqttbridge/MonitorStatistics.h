#pragma once
// The statistics of thermgate's monitor port, asked for on a thread of their
// own every interval, so that a monitor port that is slow or gone never
// holds up the bridge's reads. One connection is kept open between the
// questions. Given a function for frames, it opens the bus in raw mode and
// hands on every frame of the bus as it comes (the port answers the
// questions in raw mode too, among the frames); without one it opens no
// bus, so no frames come on it. A connection that
// cannot be made or is lost is won back on the link supervisor's schedule
// (platform/LinkSupervisor.h), with the loss and the return told once each.
// It counts as back only once it has answered a question; an answer that
// comes sooner than an interval after the last reading handed on is only
// that proof, so that readings never come more often than the interval.
//
//   MonitorStatistics statistics(settings, onReading, onLost, onBack);
//   statistics.Start();
//   ...
//   statistics.Stop();   // a wait or a question under way ends at once
//
// The functions are called on the statistics thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "busmonitor/SocketcandClient.h"
#include "busmonitor/SocketcandMessages.h"
#include "platform/LinkSupervisor.h"
#include "platform/StoppableThread.h"
#include "platform/WakeEvent.h"

class MonitorStatistics {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::string host;
        uint16_t port = 0;
        std::chrono::milliseconds interval{30000};
        // For a connect with its greeting, and for an answer: a monitor port
        // that takes longer is as good as gone.
        int timeoutMs = 2000;
    };
    // A reading of the statistics and when it came.
    using Reading = std::function<void(const SocketcandStatistics& statistics, Clock::time_point at)>;
    using Lost = std::function<void(const std::string& reason)>;
    using Back = std::function<void()>;
    // A frame of the bus, and when it came; must return soon (the frames
    // wait behind it).
    using Frame = std::function<void(const CanFrame& frame, Clock::time_point at)>;

    MonitorStatistics(Settings settings, Reading reading, Lost lost, Back back, Frame frame = nullptr);
    // Stops the thread and closes the connection.
    ~MonitorStatistics() = default;
    MonitorStatistics(const MonitorStatistics&) = delete;
    MonitorStatistics& operator=(const MonitorStatistics&) = delete;

    // The first question goes out at once.
    void Start();
    // Ends the thread and waits for its end.
    void Stop();

private:
    void Run();
    // Connects and asks (the first time, or as the supervisor's attempt).
    void Reach(Clock::time_point& due);
    // Hands the reading on when it is due.
    void Deliver(const SocketcandStatistics& statistics, Clock::time_point& due);
    void Lose(const std::string& reason);
    // Frames go to frame; other messages are passed over.
    void HandOn(const SocketcandMessage& message) const;

    const Settings settings;
    const Reading reading;
    const Lost lost;
    const Back back;
    const Frame frame;
    const SocketcandClient::PassedOver passedOver;
    WakeEvent wake;
    // The statistics thread's alone.
    SocketcandClient client{&wake};
    std::string lossReason;
    LinkSupervisor link;
    // Last: stopped and joined before anything it uses goes away.
    StoppableThread thread{[this] { Run(); }, [this] { wake.Signal(); }};
};
