#include "platform/Mutex.h"
#include "platform/StoppableThread.h"
#include "support/ConsoleCapture.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Thread start and end: polled every millisecond for up to five seconds.
constexpr int waitMs = 5000;
constexpr int pollMs = 1;

// Blocks on a condition until the stop request's wake ends the wait.
class Sleeper {
public:
    template <class Owner>
    void Wait(Owner& self)
    {
        MutexLock guard(lock);
        guard.Wait(woken, [&] { return self.IsStopRequested(); });
    }
    void Wake()
    {
        MutexLock guard(lock);
        woken.notify_all();
    }

private:
    Mutex lock;
    std::condition_variable woken;
};

// Owns a thread the way the servers do: the thread is the last member, so it
// is stopped before the members its body uses go away. Counts how often the
// body ran; the body itself is given by the test.
class ProbeThread {
public:
    ProbeThread(std::atomic<int>& runCount, std::function<void(ProbeThread&)> work)
        : runs(runCount)
        , body(std::move(work))
    {}

    void Start() { thread.Start(); }
    void RequestStop() { thread.RequestStop(); }
    bool IsStopRequested() const { return thread.IsStopRequested(); }
    bool IsTerminated() const { return thread.IsTerminated(); }
    int WaitFor() { return thread.WaitFor(); }
    const StoppableThread* Thread() const { return &thread; }
    // The wake hook ran this often (RequestStop calls it); it also wakes the sleeper.
    std::atomic<int> wakes{0};
    Sleeper sleeper;

private:
    std::atomic<int>& runs;
    std::function<void(ProbeThread&)> body;
    StoppableThread thread{[this] {
                               ++runs;
                               body(*this);
                           },
                           [this] {
                               ++wakes;
                               sleeper.Wake();
                           }};
};

// Blocks until the stop request's wake ends the wait.
void UntilStopped(ProbeThread& self)
{
    self.sleeper.Wait(self);
}

TEST(StoppableThread, NeverStartedThreadIsReleasedWithoutRunningItsBody)
{
    std::atomic<int> runs{0};
    {
        ProbeThread thread(runs, UntilStopped);
        EXPECT_FALSE(thread.IsStopRequested());
        EXPECT_FALSE(thread.IsTerminated());
    }
    EXPECT_EQ(runs, 0);
}

TEST(StoppableThread, StartAfterRequestStopKeepsItSuspended)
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

TEST(StoppableThread, RunningBodyEndsOnStopRequest)
{
    std::atomic<int> runs{0};
    ProbeThread thread(runs, UntilStopped);
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return runs == 1; }, waitMs, pollMs));
    EXPECT_FALSE(thread.IsTerminated());

    ConsoleCapture console;
    thread.RequestStop();
    EXPECT_EQ(thread.WaitFor(), 0);
    EXPECT_EQ(console.Stop(), "");  // a successful wait prints nothing
    EXPECT_TRUE(thread.IsTerminated());
    EXPECT_EQ(runs, 1);
}

TEST(StoppableThread, BodyThatThrowsIsReportedOnceAndTerminates)
{
    std::atomic<int> runs{0};
    ConsoleCapture console;
    {
        ProbeThread thread(runs, [](ProbeThread&) { throw std::runtime_error("bus gone"); });
        thread.Start();
        EXPECT_TRUE(WaitUntil([&] { return thread.IsTerminated(); }, waitMs, pollMs));
        EXPECT_EQ(thread.WaitFor(), 0);
    }
    EXPECT_EQ(console.Stop(), "exception caught in \"ThreadProc\"\n");
    EXPECT_EQ(runs, 1);
}

TEST(StoppableThread, BodyThatReturnedOnItsOwnIsTerminatedWithoutStopRequest)
{
    std::atomic<int> runs{0};
    ProbeThread thread(runs, [](ProbeThread&) {});
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.IsTerminated(); }, waitMs, pollMs));
    EXPECT_FALSE(thread.IsStopRequested());
    EXPECT_EQ(runs, 1);
}

TEST(StoppableThread, WaitForFromItsOwnBodyFailsInsteadOfHanging)
{
    std::atomic<int> runs{0};
    std::atomic<int> result{1};
    ConsoleCapture console;
    {
        ProbeThread thread(runs, [&](ProbeThread& self) { result = self.WaitFor(); });
        thread.Start();
        EXPECT_TRUE(WaitUntil([&] { return thread.IsTerminated(); }, waitMs, pollMs));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(console.Stop(), "Thread error " + std::to_string(EDEADLK) + "\n");
}

TEST(StoppableThread, StopRequestCallsTheOwnersWakeSoABlockedBodyEnds)
{
    std::atomic<int> runs{0};
    // The body blocks on a condition with no time limit: only the wake ends it.
    ProbeThread thread(runs, [](ProbeThread& self) { self.sleeper.Wait(self); });
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return runs == 1; }, waitMs, pollMs));
    thread.RequestStop();
    EXPECT_EQ(thread.wakes, 1);
    EXPECT_TRUE(WaitUntil([&] { return thread.IsTerminated(); }, waitMs, pollMs));
    EXPECT_EQ(thread.WaitFor(), 0);
}

TEST(StoppableThread, MissingThreadCountsAsStoppedAndTerminated)
{
    EXPECT_TRUE(StoppableThread::IsStopRequested(nullptr));
    EXPECT_TRUE(StoppableThread::IsTerminated(nullptr));

    std::atomic<int> runs{0};
    ProbeThread thread(runs, UntilStopped);
    const StoppableThread* present = thread.Thread();
    EXPECT_FALSE(StoppableThread::IsStopRequested(present));
    EXPECT_FALSE(StoppableThread::IsTerminated(present));
    thread.RequestStop();
    EXPECT_TRUE(StoppableThread::IsStopRequested(present));
}

}  // namespace
