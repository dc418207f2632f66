#include "platform/StoppableThread.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/Console.h"

namespace {
// Thread ids are handed out in creation order; 0 stays "no thread".
std::atomic<uint32_t> nextThreadId{1};
}  // namespace

StoppableThread::StoppableThread(Body threadBody, Wake threadWake)
    : body(std::move(threadBody))
    , wake(std::move(threadWake))
{
    // Created here but held at the start gate, so the body never runs before
    // its owner is complete and Start() is called.
    try {
        thread = std::thread([this] { ThreadProc(); });
        threadId = nextThreadId++;
    } catch (const std::system_error& e) {
        char text[64];
        snprintf(text, sizeof text, "CreateThread error: %d", e.code().value());
        ConsolePrint(Priority::error, "ART Error %s\n", text);
    }
}

StoppableThread::~StoppableThread()
{
    if (threadId != 0 && !terminated) {
        RequestStop();
        WaitFor();
    }
    // A thread that was never started still waits at the gate: with the stop
    // request set above it passes the gate without running its body.
    OpenGate();
    Join();
}

void StoppableThread::Start()
{
    if (stopRequested)
        return;
    // Marked before the gate opens, so the body already sees itself started.
    started = true;
    if (threadId == 0)
        ConsolePrint(Priority::error, "Thread error %d\n", ESRCH);
    else
        OpenGate();
}

void StoppableThread::RequestStop()
{
    stopRequested = true;
    if (wake)
        wake();
}

bool StoppableThread::IsStopRequested() const
{
    return stopRequested;
}

bool StoppableThread::IsTerminated() const
{
    return terminated;
}

bool StoppableThread::IsStopRequested(const StoppableThread* thread)
{
    return thread == nullptr || thread->IsStopRequested();
}

bool StoppableThread::IsTerminated(const StoppableThread* thread)
{
    return thread == nullptr || thread->IsTerminated();
}

int StoppableThread::WaitFor()
{
    if (!started)
        return 0;
    if (thread.get_id() == std::this_thread::get_id()) {
        // Waiting for oneself would never end.
        ConsolePrint(Priority::error, "Thread error %d\n", EDEADLK);
        return -1;
    }
    Join();
    // ThreadProc always ends with exit code 0.
    return 0;
}

void StoppableThread::OpenGate()
{
    MutexLock lock(gateMutex);
    gateOpen = true;
    gateSignal.notify_one();
}

void StoppableThread::Join()
{
    MutexLock lock(joinMutex);
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();  // destroyed from its own body: nothing to wait for
    else
        thread.join();
}

void StoppableThread::ThreadProc()
{
    {
        MutexLock lock(gateMutex);
        while (!gateOpen)
            lock.Wait(gateSignal);
    }
    if (!stopRequested) {
        try {
            if (body)
                body();
        } catch (...) {
            ConsolePrint(Priority::error, "exception caught in \"ThreadProc\"\n");
        }
    }
    // Last touch of the object: an owner that sees this flag may destroy it.
    terminated = true;
}
