// The statistics of a monitor port asked for on their own thread, against
// the monitor port itself on a free loopback port: readings no more often
// than the interval, a lost port told once and its return once, a stop that
// ends every wait at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "busmonitor/MonitorServer.h"
#include "mqttbridge/MonitorStatistics.h"
#include "platform/Mutex.h"
#include "platform/TcpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A monitor port on 127.0.0.1 whose statistics count the questions in rx.
class StatisticsPort {
public:
    // port 0: a free one.
    explicit StatisticsPort(uint16_t port = 0)
    {
        MonitorServerSettings settings;
        settings.bindAddress = "127.0.0.1";
        settings.port = port;
        settings.statistics = [this] {
            return "statistics rx=" + std::to_string(++asked) +
                   " tx=0 errors=0 busload=3.5 requests=0 answered=0 unanswered=0 answer_ms_median=0.0 "
                   "answer_ms_p95=0.0 dropped=0 uptime=5";
        };
        server = std::make_unique<MonitorServer>(std::move(settings));
        listening = server->Listen().IsOk();
    }
    bool Listening() const { return listening; }
    uint16_t Port() const { return server->Port(); }
    // A frame on the bus, for the clients in raw mode.
    void Feed(const CanFrame& frame) { server->FrameSeen(frame, false, WallClockNow()); }

private:
    std::atomic<int> asked{0};
    std::unique_ptr<MonitorServer> server;
    bool listening = false;
};

// What the statistics thread tells, kept for the test.
class Recorder {
public:
    MonitorStatistics::Reading Reading()
    {
        return [this](const SocketcandStatistics& statistics, Clock::time_point at) {
            MutexLock guard(lock);
            readings.push_back({statistics.rx, at});
            changed.notify_all();
        };
    }
    MonitorStatistics::Lost Lost()
    {
        return [this](const std::string& reason) {
            MutexLock guard(lock);
            losses.push_back(reason);
            changed.notify_all();
        };
    }
    MonitorStatistics::Back Back()
    {
        return [this] {
            MutexLock guard(lock);
            ++returns;
            changed.notify_all();
        };
    }

    // Waits (generously) until that many readings, losses and returns were told.
    bool WaitFor(size_t readingCount, size_t lossCount = 0, int returnCount = 0)
    {
        MutexLock guard(lock);
        return guard.WaitUntil(changed, Clock::now() + std::chrono::seconds(60), [&]() REQUIRES(lock) {
            return readings.size() >= readingCount && losses.size() >= lossCount && returns >= returnCount;
        });
    }

    struct Read {
        uint64_t rx;
        Clock::time_point at;
    };
    std::vector<Read> Readings() const
    {
        MutexLock guard(lock);
        return readings;
    }
    std::vector<std::string> Losses() const
    {
        MutexLock guard(lock);
        return losses;
    }
    int Returns() const
    {
        MutexLock guard(lock);
        return returns;
    }

private:
    mutable Mutex lock;
    std::condition_variable changed;
    std::vector<Read> readings GUARDED_BY(lock);
    std::vector<std::string> losses GUARDED_BY(lock);
    int returns GUARDED_BY(lock) = 0;
};

MonitorStatistics::Settings SettingsFor(uint16_t port, std::chrono::milliseconds interval)
{
    MonitorStatistics::Settings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.interval = interval;
    return settings;
}

// A port that nothing listens on now: one the system gave a monitor port
// that is gone again.
uint16_t UnusedPort()
{
    StatisticsPort port;
    return port.Listening() ? port.Port() : 0;
}

TEST(MonitorStatistics, ReadingsComeAtOnceAndThenEveryIntervalAndNoSooner)
{
    StatisticsPort port;
    ASSERT_TRUE(port.Listening());
    Recorder recorder;
    const std::chrono::milliseconds interval{200};
    MonitorStatistics statistics(SettingsFor(port.Port(), interval), recorder.Reading(), recorder.Lost(),
                                 recorder.Back());
    const Clock::time_point started = Clock::now();
    statistics.Start();
    ASSERT_TRUE(recorder.WaitFor(4));
    statistics.Stop();
    const std::vector<Recorder::Read> readings = recorder.Readings();
    // The first does not wait for an interval.
    EXPECT_LT(readings[0].at - started, std::chrono::seconds(10));
    for (size_t i = 0; i < readings.size(); ++i) {
        SCOPED_TRACE(i);
        // Each reading is the answer to a question of its own.
        EXPECT_EQ(readings[i].rx, i + 1);
        if (i > 0) {
            EXPECT_GE(readings[i].at - readings[i - 1].at, interval);
        }
    }
    EXPECT_TRUE(recorder.Losses().empty());
    EXPECT_EQ(recorder.Returns(), 0);
}

TEST(MonitorStatistics, ALostPortIsToldOnceAndItsReturnOnce)
{
    auto port = std::make_unique<StatisticsPort>();
    ASSERT_TRUE(port->Listening());
    const uint16_t number = port->Port();
    Recorder recorder;
    MonitorStatistics statistics(SettingsFor(number, std::chrono::milliseconds(100)), recorder.Reading(),
                                 recorder.Lost(), recorder.Back());
    statistics.Start();
    ASSERT_TRUE(recorder.WaitFor(1));

    // The port closes its connections as it goes: the loss is told between
    // two questions already.
    port.reset();
    ASSERT_TRUE(recorder.WaitFor(1, 1));
    const size_t readBefore = recorder.Readings().size();
    port = std::make_unique<StatisticsPort>(number);
    ASSERT_TRUE(port->Listening());
    ASSERT_TRUE(recorder.WaitFor(readBefore + 1, 1, 1));
    statistics.Stop();

    const std::vector<std::string> losses = recorder.Losses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_NE(losses[0].find("127.0.0.1:" + std::to_string(number)), std::string::npos) << losses[0];
    EXPECT_EQ(recorder.Returns(), 1);
}

TEST(MonitorStatistics, APortThatIsNotThereAtTheStartIsToldOnceAndTakenWhenItComes)
{
    const uint16_t number = UnusedPort();
    ASSERT_NE(number, 0);
    Recorder recorder;
    MonitorStatistics statistics(SettingsFor(number, std::chrono::milliseconds(100)), recorder.Reading(),
                                 recorder.Lost(), recorder.Back());
    statistics.Start();
    ASSERT_TRUE(recorder.WaitFor(0, 1));
    EXPECT_TRUE(recorder.Readings().empty());
    EXPECT_NE(recorder.Losses()[0].find("cannot reach 127.0.0.1:" + std::to_string(number)), std::string::npos)
        << recorder.Losses()[0];

    StatisticsPort port(number);
    ASSERT_TRUE(port.Listening());
    ASSERT_TRUE(recorder.WaitFor(1, 1, 1));
    statistics.Stop();
    EXPECT_EQ(recorder.Losses().size(), 1u);
    EXPECT_EQ(recorder.Returns(), 1);
}

TEST(MonitorStatistics, AStopEndsTheWaitForTheNextQuestionAndForAGreetingAtOnce)
{
    // Waiting an hour for the next question.
    StatisticsPort port;
    ASSERT_TRUE(port.Listening());
    Recorder recorder;
    MonitorStatistics waiting(SettingsFor(port.Port(), std::chrono::hours(1)), recorder.Reading(), recorder.Lost(),
                              recorder.Back());
    waiting.Start();
    ASSERT_TRUE(recorder.WaitFor(1));
    Clock::time_point before = Clock::now();
    waiting.Stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));

    // Waiting a minute for the greeting of a port that accepts nothing.
    TcpSocket silent;
    const char* failedCall = nullptr;
    ASSERT_TRUE(silent.Listen("127.0.0.1", 0, 4, failedCall).IsOk());
    MonitorStatistics::Settings settings = SettingsFor(silent.LocalPort(), std::chrono::seconds(1));
    settings.timeoutMs = 60000;
    MonitorStatistics greeting(settings, recorder.Reading(), recorder.Lost(), recorder.Back());
    greeting.Start();
    // The connection waits in the backlog once the thread has made it.
    ASSERT_EQ(TcpSocket::WaitReadable(silent.Handle(), nullptr, 60000), WaitResult::ready);
    before = Clock::now();
    greeting.Stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
    // A stop is no loss.
    EXPECT_TRUE(recorder.Losses().empty());
}

}  // namespace

// Given a function for frames, the one connection is in raw mode: every
// frame of the bus comes to it in order, between the questions and while
// one is asked, and the readings go on every interval.
TEST(MonitorStatistics, WithAFrameFunctionTheConnectionHandsOnEveryFrameBesideTheReadings)
{
    StatisticsPort port;
    ASSERT_TRUE(port.Listening());
    Recorder recorder;
    Mutex framesLock;
    std::condition_variable framesChanged;
    std::vector<int> frames;
    MonitorStatistics statistics(SettingsFor(port.Port(), std::chrono::milliseconds(50)), recorder.Reading(),
                                 recorder.Lost(), recorder.Back(), [&](const CanFrame& frame, Clock::time_point) {
                                     MutexLock guard(framesLock);
                                     frames.push_back(frame.data[0] << 8 | frame.data[1]);
                                     framesChanged.notify_all();
                                 });
    statistics.Start();
    // The first reading: the bus is open in raw mode.
    ASSERT_TRUE(recorder.WaitFor(1));
    constexpr int count = 2000;
    for (int i = 0; i < count; ++i) {
        CanFrame frame{};
        frame.canId = 0x180;
        frame.length = 2;
        frame.data[0] = static_cast<uint8_t>(i >> 8);
        frame.data[1] = static_cast<uint8_t>(i & 0xFF);
        port.Feed(frame);
    }
    {
        MutexLock guard(framesLock);
        ASSERT_TRUE(guard.WaitUntil(framesChanged, Clock::now() + std::chrono::seconds(60),
                                    [&] { return frames.size() >= static_cast<size_t>(count); }));
    }
    ASSERT_TRUE(recorder.WaitFor(recorder.Readings().size() + 2));
    statistics.Stop();
    MutexLock guard(framesLock);
    ASSERT_EQ(frames.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(frames[static_cast<size_t>(i)], i);
    EXPECT_TRUE(recorder.Losses().empty());
}
