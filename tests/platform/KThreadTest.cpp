#include "platform/KThread.h"
#include "platform/Sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Polls a condition for up to five seconds.
bool WaitUntil(const std::function<bool()>& condition)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        SleepMs(1);
    }
    return true;
}

std::string CapturedOutput()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Counts how often its body ran; the body itself is given by the test.
class ProbeThread : public KThread {
public:
    ProbeThread(std::atomic<int>& runs, std::function<void(ProbeThread&)> body)
        : runs(runs), body(std::move(body))
    {
    }
    // The body uses members of this class: stop it before they go.
    ~ProbeThread() override
    {
        RequestStop();
        WaitFor();
    }

protected:
    void Run() override
    {
        ++runs;
        body(*this);
    }

private:
    std::atomic<int>& runs;
    std::function<void(ProbeThread&)> body;
};

void UntilStopped(ProbeThread& self)
{
    while (!self.IsStopRequested())
        SleepMs(1);
}

TEST(KThread, NeverStartedThreadIsReleasedWithoutRunningItsBody)
{
    std::atomic<int> runs{0};
    {
        ProbeThread thread(runs, UntilStopped);
        EXPECT_FALSE(thread.IsStopRequested());
        EXPECT_FALSE(thread.IsTerminated());
    }
    EXPECT_EQ(runs, 0);
}

TEST(KThread, StartAfterRequestStopKeepsItSuspended)
{
    std::atomic<int> runs{0};
    {
        ProbeThread thread(runs, UntilStopped);
        thread.RequestStop();
        thread.Start();
        EXPECT_EQ(thread.WaitFor(), 0);  // never started: returns at once
        EXPECT_FALSE(thread.IsTerminated());
    }
    EXPECT_EQ(runs, 0);
}

TEST(KThread, RunningBodyEndsOnStopRequest)
{
    std::atomic<int> runs{0};
    ProbeThread thread(runs, UntilStopped);
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
    EXPECT_FALSE(thread.IsTerminated());

    testing::internal::CaptureStdout();
    thread.RequestStop();
    EXPECT_EQ(thread.WaitFor(), 0);
    EXPECT_EQ(CapturedOutput(), "");  // a successful wait prints nothing
    EXPECT_TRUE(thread.IsTerminated());
    EXPECT_EQ(runs, 1);
}

TEST(KThread, BodyThatThrowsIsReportedOnceAndTerminates)
{
    std::atomic<int> runs{0};
    testing::internal::CaptureStdout();
    {
        ProbeThread thread(runs, [](ProbeThread&) { throw std::runtime_error("bus gone"); });
        thread.Start();
        EXPECT_TRUE(WaitUntil([&] { return thread.IsTerminated(); }));
        EXPECT_EQ(thread.WaitFor(), 0);
    }
    EXPECT_EQ(CapturedOutput(), "exception caught in \"ThreadProc\"\n");
    EXPECT_EQ(runs, 1);
}

TEST(KThread, BodyThatReturnedOnItsOwnIsTerminatedWithoutStopRequest)
{
    std::atomic<int> runs{0};
    ProbeThread thread(runs, [](ProbeThread&) {});
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.IsTerminated(); }));
    EXPECT_FALSE(thread.IsStopRequested());
    EXPECT_EQ(runs, 1);
}

TEST(KThread, WaitForFromItsOwnBodyFailsInsteadOfHanging)
{
    std::atomic<int> runs{0};
    std::atomic<int> result{1};
    testing::internal::CaptureStdout();
    {
        ProbeThread thread(runs, [&](ProbeThread& self) { result = self.WaitFor(); });
        thread.Start();
        EXPECT_TRUE(WaitUntil([&] { return thread.IsTerminated(); }));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(CapturedOutput(), "Thread error " + std::to_string(EDEADLK) + "\n");
}

TEST(KThread, MissingThreadCountsAsStoppedAndTerminated)
{
    EXPECT_TRUE(KThread::IsStopRequested(nullptr));
    EXPECT_TRUE(KThread::IsTerminated(nullptr));

    std::atomic<int> runs{0};
    ProbeThread thread(runs, UntilStopped);
    const KThread* present = &thread;
    EXPECT_FALSE(KThread::IsStopRequested(present));
    EXPECT_FALSE(KThread::IsTerminated(present));
    thread.RequestStop();
    EXPECT_TRUE(KThread::IsStopRequested(present));
}

}  // namespace
