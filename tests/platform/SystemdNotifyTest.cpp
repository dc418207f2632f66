// The notify messages over a real datagram socket, and the watchdog's pings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/SystemdNotify.h"
#include "support/NotifyListener.h"
#include "support/WaitUntil.h"

namespace {

std::string SocketName(bool abstract, const char* what)
{
    const std::string unique = std::string("thermgate_notify_") + what + "_" + std::to_string(getpid());
    return abstract ? "@" + unique : "/tmp/" + unique;
}

class SystemdNotifyTest : public testing::TestWithParam<bool> {};

TEST_P(SystemdNotifyTest, MessagesArriveInOrder)
{
    NotifyListener manager(SocketName(GetParam(), "order"));
    ASSERT_TRUE(manager.IsBound()) << manager.Name();
    SystemdNotifier notifier(manager.Name().c_str());
    ASSERT_TRUE(notifier.IsEnabled());
    EXPECT_TRUE(notifier.Ready());
    EXPECT_TRUE(notifier.Status("device simulation, 0 clients"));
    EXPECT_TRUE(notifier.WatchdogPing());
    EXPECT_TRUE(notifier.Stopping());
    EXPECT_TRUE(manager.WaitFor("READY=1")) << manager.Seen();
    EXPECT_TRUE(manager.WaitFor("STATUS=device simulation, 0 clients")) << manager.Seen();
    EXPECT_TRUE(manager.WaitFor("WATCHDOG=1")) << manager.Seen();
    EXPECT_TRUE(manager.WaitFor("STOPPING=1")) << manager.Seen();
}

TEST_P(SystemdNotifyTest, WatchdogPingsOnlyWhileAlive)
{
    NotifyListener manager(SocketName(GetParam(), "watchdog"));
    ASSERT_TRUE(manager.IsBound()) << manager.Name();
    SystemdNotifier notifier(manager.Name().c_str());
    // Dead until the test says otherwise.
    std::atomic<int> looks{0};
    std::atomic<bool> alive{false};
    ServiceWatchdog watchdog(notifier, 5, [&] {
        ++looks;
        return alive.load();
    });
    watchdog.Start();
    // A ping of an earlier look would be queued at the socket before the
    // third look begins: a datagram is in the receiver's queue when the send
    // returns.
    ASSERT_TRUE(WaitUntil([&] { return looks >= 3; }, 20000));
    EXPECT_FALSE(manager.WaitFor("WATCHDOG=1", 0)) << manager.Seen();
    alive = true;
    EXPECT_TRUE(manager.WaitFor("WATCHDOG=1")) << manager.Seen();
    // It goes on pinging.
    EXPECT_TRUE(manager.WaitFor("WATCHDOG=1")) << manager.Seen();
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, SystemdNotifyTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Abstract" : "Path"; });

TEST(SystemdNotifierTest, WithoutSocketNothingIsSent)
{
    const char* names[] = {nullptr, "", "relative/path"};
    for (const char* name : names) {
        SCOPED_TRACE(name == nullptr ? "(none)" : name);
        SystemdNotifier notifier(name);
        EXPECT_FALSE(notifier.IsEnabled());
        EXPECT_FALSE(notifier.Ready());
    }
}

TEST(SystemdNotifierTest, WatchdogIntervalIsHalfOfWhatTheManagerAsks)
{
    struct Case {
        const char* usec;
        const char* pid;  // "self" for this process
        int intervalMs;
    };
    const Case cases[] = {
        {"30000000", nullptr, 15000}, {"200000", nullptr, 100}, {"200000", "self", 100},
        {"200000", "1", 0},           {"1000", nullptr, 1},     {"0", nullptr, 0},
        {"abc", nullptr, 0},          {"-5", nullptr, 0},       {nullptr, nullptr, 0},
    };
    const std::string self = std::to_string(getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.usec ? c.usec : "(none)") + " pid " + (c.pid ? c.pid : "(none)"));
        if (c.usec)
            setenv("WATCHDOG_USEC", c.usec, 1);
        else
            unsetenv("WATCHDOG_USEC");
        if (c.pid)
            setenv("WATCHDOG_PID", std::string(c.pid) == "self" ? self.c_str() : c.pid, 1);
        else
            unsetenv("WATCHDOG_PID");
        EXPECT_EQ(SystemdNotifier::WatchdogIntervalMs(), c.intervalMs);
    }
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
}

}  // namespace
